#include "platform/capabilities.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The three sets of the calling thread, one bit per capability.
struct Sets {
    std::uint64_t effective = 0;
    std::uint64_t permitted = 0;
    std::uint64_t inheritable = 0;
};

bool GetSets(Sets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const auto join = [](std::uint32_t low, std::uint32_t high) {
        return std::uint64_t(low) | (std::uint64_t(high) << 32);
    };
    sets.effective = join(data[0].effective, data[1].effective);
    sets.permitted = join(data[0].permitted, data[1].permitted);
    sets.inheritable = join(data[0].inheritable, data[1].inheritable);
    return true;
}

bool SetSets(const Sets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    data[0] = {std::uint32_t(sets.effective), std::uint32_t(sets.permitted),
               std::uint32_t(sets.inheritable)};
    data[1] = {std::uint32_t(sets.effective >> 32), std::uint32_t(sets.permitted >> 32),
               std::uint32_t(sets.inheritable >> 32)};
    return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr std::uint64_t Bit(int capability) {
    return std::uint64_t(1) << capability;
}

QString Failed(const char* step) {
    return QString::fromLatin1(step) + QStringLiteral(": ") +
           QString::fromLocal8Bit(strerror(errno));
}

// Empties the bounding set, so that no program started later gains a capability from its file,
// and stops root's programs from getting every capability for being root. Needs CAP_SETPCAP.
bool CloseTheWayForChildren(QString& error) {
    const int bits = ::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (bits < 0 || ::prctl(PR_SET_SECUREBITS,
                            bits | SECBIT_NOROOT | SECBIT_NOROOT_LOCKED |
                                SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED,
                            0, 0, 0) != 0) {
        error = Failed("secure bits");
        return false;
    }
    // The kernel knows capabilities up to a number of its own; past it the read fails.
    for (int capability = 0; capability < 64; ++capability) {
        const int held = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
        if (held < 0) {
            break;
        }
        if (held == 1 && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            error = Failed("bounding set");
            return false;
        }
    }
    return true;
}

} // namespace

bool KeepOnlyCapabilities(std::initializer_list<int> keep, QString& error) {
    bool done = true;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = Failed("no new privileges");
        done = false;
    }
    // A kernel older than ambient capabilities has none to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        error = Failed("ambient set");
        done = false;
    }
    Sets now;
    if (!GetSets(now)) {
        error = Failed("reading the capabilities");
        return false;
    }
    if ((now.effective & Bit(CAP_SETPCAP)) != 0) {
        done = CloseTheWayForChildren(error) && done;
    } else if (::geteuid() == 0) {
        // Root without CAP_SETPCAP (a container may take it away): programs it starts would get
        // back what the process keeps, though no more.
        error = QStringLiteral("no CAP_SETPCAP to empty the bounding set");
        done = false;
    }
    std::uint64_t kept = 0;
    for (const int capability : keep) {
        kept |= Bit(capability);
    }
    Sets wanted;
    wanted.permitted = now.permitted & kept;
    wanted.effective = wanted.permitted;
    if (!SetSets(wanted)) {
        error = Failed("giving up capabilities");
        return false;
    }
    return done;
}

} // namespace platform
