#include "engine/final_ack_port.h"

#include "engine/tftp_packets.h"
#include "engine/transfer_form.h"
#include "platform/form.h"
#include "platform/timer.h"
#include "platform/udp_socket_control.h"

namespace {
constexpr int kLastBlockNumber = 65535;
}

FinalAckPort::FinalAckPort(platform::UdpSocketControl* socket, int finalBlock, QObject* server)
    : QObject(server), socket_(socket), finalBlock_(finalBlock),
      timer_(new platform::Timer(TransferForm::kRetryIntervalMs, true, this)) {
    socket_->setParent(this);
    connect(socket_, &platform::UdpSocketControl::DataArrival, this, [this] { Answer(); });
    connect(timer_, &platform::Timer::Tick, this, [this] { End(); });
    if (auto* form = qobject_cast<platform::Form*>(server)) {
        connect(form, &platform::Form::Unloaded, this, [this] { End(); });
    }
}

void FinalAckPort::Answer() {
    if (TransferForm::AnsweredStranger(socket_)) {
        return;
    }
    emit Heard(socket_->ArrivalTime());
    QByteArray datagram;
    if (!socket_->GetData(datagram)) {
        return;
    }
    if (TftpPackets::ParseError(datagram).valid) {
        // The client is done with the transfer (RFC 1350, section 7).
        End();
        return;
    }
    if (datagram.size() < TftpPackets::kHeaderSize ||
        datagram.size() > TftpPackets::kFullDataPacket ||
        TftpPackets::Opcode(datagram) != TftpPackets::kOpData) {
        return;
    }
    // Some clients follow a file of exactly 65535 blocks, whose empty last block is numbered 0,
    // with one more empty block and wait for its ACK: an empty block one past the final one is
    // acknowledged too, with nothing written.
    const int block = TftpPackets::BlockOf(datagram);
    const bool oneMore = datagram.size() == TftpPackets::kHeaderSize &&
                         block == ((finalBlock_ + 1) & kLastBlockNumber);
    if (block == finalBlock_ || oneMore) {
        socket_->SendData(TftpPackets::BuildAck(quint8(block >> 8), quint8(block & 0xFF)));
    }
}

void FinalAckPort::End() {
    if (socket_->State() == platform::UdpSocketControl::sckClosed && !timer_->Enabled()) {
        return;
    }
    timer_->SetEnabled(false);
    socket_->Close();
    emit Closed();
    deleteLater();
}
