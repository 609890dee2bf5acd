#include "platform/udp_socket_control.h"

#include "platform/yield.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

// Datagrams taken per notifier activation, so one busy socket cannot starve the others.
constexpr int kDatagramsPerActivation = 8;
// Larger than any IPv4 UDP payload (65507), so no datagram is ever cut short.
constexpr int kReceiveBufferSize = 65536;
// How often a socket that reads one datagram per activation tries a whole batch again.
constexpr int kLeanProbeInterval = 8;
// Sends after a fruitless read right after a send before the next such read is tried.
constexpr quint8 kEagerProbeInterval = 8;
// Datagrams that came too late for a TakeArrivedBefore that it reads past, at most.
constexpr size_t kHeldMax = 32;
// How long a send waits for room in a full send buffer before it gives up.
constexpr int kSendRoomWaitMs = 50;

constexpr const char* kAlreadyBoundText = "The socket is already bound";
constexpr const char* kBadPortText = "Invalid port number";
constexpr const char* kNoRemoteText = "No valid remote host and port to send to";
constexpr const char* kNoDatagramText = "No datagram to take";
constexpr const char* kClosedText = "The socket is closed";

// One receive buffer per thread, shared by all sockets: each datagram is copied out of it before
// its event is raised, so a handler that reads another socket cannot disturb it.
char* receiveBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) {
        buffer = std::make_unique<char[]>(kReceiveBufferSize);
    }
    return buffer.get();
}

UdpSocketControl::ArrivalStamps& testStamps() {
    static UdpSocketControl::ArrivalStamps stamps;
    return stamps;
}

qint64 realTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool resolveIPv4(const QString& host, quint32& addr) {
    const QByteArray text = host.trimmed().toLatin1();
    if (text.isEmpty()) {
        return false;
    }
    in_addr numeric{};
    if (::inet_pton(AF_INET, text.constData(), &numeric) == 1) {
        addr = numeric.s_addr;
        return true;
    }
    // Only something shaped like a host name goes to the resolver: a malformed address such as
    // "256.1.1.1" or stray text must fail at once, not wait on a name server.
    bool hasLetter = false;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        hasLetter = hasLetter || letter;
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
            return false;
        }
    }
    if (!hasLetter) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.constData(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

} // namespace

UdpSocketControl::UdpSocketControl(QObject* parent) : QObject(parent) {}

UdpSocketControl::~UdpSocketControl() {
    Close();
}

bool UdpSocketControl::fail(int error) {
    lastError_ = error;
    lastErrorText_ = QString::fromStdString(std::generic_category().message(error));
    return false;
}

bool UdpSocketControl::fail(int error, const char* text) {
    lastError_ = error;
    lastErrorText_ = QString::fromLatin1(text);
    return false;
}

bool UdpSocketControl::ensureSocket() {
    if (fd_ >= 0) {
        return true;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return fail(errno);
    }
    // The system stamps each datagram as it arrives, before it waits in the queue.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return true;
}

int UdpSocketControl::boundPort() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

void UdpSocketControl::startReceiving() {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UdpSocketControl::readPending);
}

bool UdpSocketControl::Bind(int port) {
    if (port == -1) {
        port = localPort_;
    }
    if (port < 0 || port > 65535) {
        return fail(EINVAL, kBadPortText);
    }
    if (bound_) {
        return fail(EINVAL, kAlreadyBoundText);
    }
    if (!ensureSocket()) {
        return false;
    }
    // No SO_REUSEADDR: a port held by any other socket, in this process or another, must refuse.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(quint16(port));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail(errno);
    }
    bound_ = true;
    closed_ = false;
    localPort_ = boundPort();
    startReceiving();
    return true;
}

int UdpSocketControl::LocalPort() const {
    return localPort_;
}

void UdpSocketControl::SetRemoteHost(const QString& host) {
    remoteHost_ = host;
    lastPort_ = -1;
    remoteValid_ = resolveIPv4(host, remoteAddr_);
}

void UdpSocketControl::SetRemotePort(int port) {
    remotePort_ = port;
    lastPort_ = -1;
}

bool UdpSocketControl::SendData(const QByteArray& data) {
    if (!remoteValid_ || remotePort_ < 1 || remotePort_ > 65535) {
        return fail(EDESTADDRREQ, kNoRemoteText);
    }
    return sendTo(remoteAddr_, remotePort_, data);
}

bool UdpSocketControl::SendToSender(const QByteArray& data) {
    if (lastHostIP_.isEmpty() || senderPort_ < 1) {
        return fail(EDESTADDRREQ, kNoRemoteText);
    }
    return sendTo(lastAddr_, senderPort_, data);
}

bool UdpSocketControl::FromRemote() const {
    return remoteValid_ && !lastHostIP_.isEmpty() && lastAddr_ == remoteAddr_ &&
           senderPort_ == remotePort_;
}

bool UdpSocketControl::sendTo(quint32 addr, int port, const QByteArray& data) {
    // Sending would quietly open a new socket on some other port: once closed, a control stays
    // silent until it is bound again.
    if (closed_) {
        return fail(ENOTCONN, kClosedText);
    }
    if (!ensureSocket()) {
        return false;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = addr;
    remote.sin_port = htons(quint16(port));

    bool sent = false;
    int error = 0;
    bool waited = false;
    for (;;) {
        if (::sendto(fd_, data.constData(), size_t(data.size()), 0,
                     reinterpret_cast<const sockaddr*>(&remote), sizeof remote) >= 0) {
            sent = true;
            break;
        }
        error = errno;
        if (error == EINTR) {
            continue;
        }
        if ((error == EAGAIN || error == EWOULDBLOCK) && !waited) {
            // A full send buffer drains in moments; wait briefly once rather than drop the packet.
            pollfd room{fd_, POLLOUT, 0};
            ::poll(&room, 1, kSendRoomWaitMs);
            waited = true;
            continue;
        }
        break;
    }

    // The system binds an unbound socket to a free port on its first send (even one that fails
    // after that point); from then on it is open and hears the answers to it.
    if (!bound_) {
        if (const int port = boundPort(); port != 0) {
            localPort_ = port;
            bound_ = true;
            startReceiving();
        }
    }
    // Sent from a continuation: when the loop is busy (many transfers) the answer is often
    // there already, so look right after the continuations instead of in the next poll. When
    // that finds nothing (one transfer, its client not yet answered) it only costs a read, so it
    // is tried again only now and then.
    if (sent && notifier_ && !readQueued_ && RunningContinuations()) {
        if (eagerSkips_ > 0) {
            --eagerSkips_;
        } else {
            readQueued_ = true;
            AfterContinuations([alive = QPointer<UdpSocketControl>(this)] {
                if (alive) {
                    alive->readQueued_ = false;
                    if (alive->notifier_) {
                        alive->readPending();
                        if (alive && alive->lastTaken_ == 0) {
                            alive->eagerSkips_ = kEagerProbeInterval;
                        }
                    }
                }
            });
        }
    }
    return sent ? true : fail(error);
}

bool UdpSocketControl::SendData(const QString& text) {
    return SendData(text.toLatin1());
}

bool UdpSocketControl::GetData(QByteArray& data) {
    if (!hasCurrent_) {
        data.clear();
        return fail(ENODATA, kNoDatagramText);
    }
    data = std::move(current_);
    current_ = QByteArray();
    hasCurrent_ = false;
    return true;
}

bool UdpSocketControl::GetData(QString& text) {
    QByteArray bytes;
    if (!GetData(bytes)) {
        text.clear();
        return false;
    }
    text = QString::fromLatin1(bytes);
    return true;
}

int UdpSocketControl::State() const {
    return bound_ ? sckOpen : sckClosed;
}

void UdpSocketControl::Close() {
    ++openGeneration_;
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        // Close may come from a handler of this very notifier's activation.
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    bound_ = false;
    closed_ = true;
    current_ = QByteArray();
    hasCurrent_ = false;
    held_.clear();
    rearm_ = false;
}

qint64 UdpSocketControl::Now() {
    return realTimeNs();
}

void UdpSocketControl::SetArrivalStampsForTests(ArrivalStamps stamp) {
    testStamps() = std::move(stamp);
}

void UdpSocketControl::TakeArrivedBefore(qint64 time) {
    if (fd_ < 0 || reading_) {
        return;
    }
    deliver(INT_MAX, time);
}

bool UdpSocketControl::receive(Arrived& datagram) {
    char* buffer = receiveBuffer();
    for (;;) {
        sockaddr_in from{};
        iovec data{buffer, size_t(kReceiveBufferSize)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        datagram.time = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                datagram.time = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        if (datagram.time == 0) {
            datagram.time = realTimeNs(); // a datagram the system did not stamp arrived by now
        }
        datagram.bytes = QByteArray(buffer, qsizetype(n));
        datagram.addr = from.sin_addr.s_addr;
        datagram.port = ntohs(from.sin_port);
        if (testStamps()) {
            datagram.time = testStamps()(datagram.bytes, datagram.time);
        }
        return true;
    }
}

bool UdpSocketControl::next(Arrived& datagram, qint64 before) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->time < before) {
            datagram = std::move(*it);
            held_.erase(it);
            return true;
        }
    }
    // The system stamps a datagram when it comes in, but queues it a moment later: under load
    // one from another sender may overtake it. So a later one does not end the search, only a
    // few of them do.
    while (held_.size() < kHeldMax && receive(datagram)) {
        if (datagram.time < before) {
            return true;
        }
        held_.push_back(std::move(datagram));
    }
    return false;
}

void UdpSocketControl::readPending() {
    // Most sockets see one datagram at a time (a transfer in lock step), and for them every
    // read past the first only meets an empty queue. So after a batch read that found just one,
    // a socket reads one per activation, and tries a batch again only now and then.
    const bool batch = !lean_ || ++leanActivations_ % kLeanProbeInterval == 0;
    QPointer<UdpSocketControl> alive(this);
    const int taken = deliver(batch ? kDatagramsPerActivation : 1, LLONG_MAX);
    if (alive && batch && taken >= 0) {
        lean_ = taken <= 1;
    }
}

int UdpSocketControl::deliver(int limit, qint64 before) {
    if (reading_) {
        // A handler is running a nested event loop: pause until it returns, so handlers never
        // nest and a readable socket does not spin that loop.
        if (notifier_ != nullptr) {
            notifier_->setEnabled(false);
            rearm_ = true;
        }
        return -1;
    }
    reading_ = true;
    QPointer<UdpSocketControl> alive(this);
    const quint64 generation = openGeneration_;

    int taken = 0;
    Arrived datagram;
    while (taken < limit && next(datagram, before)) {
        ++taken;
        current_ = std::move(datagram.bytes);
        hasCurrent_ = true;
        arrival_ = datagram.time;
        // Senders repeat; make the text only when the address changes.
        if (lastHostIP_.isEmpty() || datagram.addr != lastAddr_) {
            in_addr addr{};
            addr.s_addr = datagram.addr;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &addr, text, sizeof text);
            lastHostIP_ = QString::fromLatin1(text);
            lastAddr_ = datagram.addr;
        }
        lastPort_ = datagram.port;
        senderPort_ = lastPort_;

        emit DataArrival(int(current_.size()));

        if (!alive) {
            return taken; // deleted by the handler: touch nothing
        }
        if (openGeneration_ != generation) {
            break; // closed by the handler (and perhaps bound anew): stop reading at once
        }
        // The datagram belongs to its event; one not taken is dropped here.
        current_ = QByteArray();
        hasCurrent_ = false;
    }
    lastTaken_ = taken;

    reading_ = false;
    if (rearm_) {
        rearm_ = false;
        if (notifier_ != nullptr) {
            notifier_->setEnabled(true);
        }
    }
    if (!held_.empty() && !heldQueued_) {
        // Their turn comes in the loop, also when nothing more arrives to wake the notifier.
        heldQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                heldQueued_ = false;
                if (!held_.empty()) {
                    readPending();
                }
            },
            Qt::QueuedConnection);
    }
    return taken;
}

} // namespace platform
