#include "engine/client_transfer.h"

#include "engine/client_transfers.h"
#include "engine/final_ack_port.h"
#include "engine/transfer_form.h"
#include "platform/udp_socket_control.h"

ClientTransfer::ClientTransfer(ClientTransfers* table, const QString& ip, int port,
                               const QByteArray& request, qint64 arrived)
    : QObject(table), table_(table), ip_(ip), port_(port), request_(request), arrived_(arrived) {}

const char* ClientTransfer::StateName(State state) {
    switch (state) {
    case State::Held:
        return "Held";
    case State::Starting:
        return "Starting";
    case State::Answered:
        return "Answered";
    case State::Heard:
        return "Heard";
    case State::KeepingFinalAck:
        return "KeepingFinalAck";
    case State::Finished:
        return "Finished";
    }
    return "";
}

bool ClientTransfer::TakeCopy(qint64 time) {
    // What the client sent on the transfer's port comes first, all that is there: a final ACK or
    // DATA among it ends the transfer, and whatever it sent after the copy shows the copy stale.
    if (platform::UdpSocketControl* socket = Socket()) {
        socket->TakeArrivedBefore(platform::UdpSocketControl::Now());
    }
    switch (state_) {
    case State::Held:
    case State::Starting:
        return true;
    case State::Answered:
        if (transfer_) {
            transfer_->AnswerRepeatedRequest();
        }
        return true;
    case State::Heard:
        // The client is in the middle of the transfer: a request that the network repeated
        // late must not cut it off.
        return true;
    case State::KeepingFinalAck:
    case State::Finished:
        return time < last_;
    }
    return true;
}

void ClientTransfer::Run(TransferForm* transfer) {
    state_ = State::Starting;
    transfer_ = transfer;
    transfer->Record = this;
    connect(transfer, &platform::Form::Unloaded, this, &ClientTransfer::TransferEnded);
}

void ClientTransfer::NoTransfer() {
    Forget();
}

void ClientTransfer::Answered() {
    if (state_ == State::Starting) {
        state_ = State::Answered;
    }
}

void ClientTransfer::Heard(qint64 time) {
    switch (state_) {
    case State::Starting:
    case State::Answered:
        state_ = State::Heard;
        last_ = time;
        break;
    case State::Heard:
    case State::KeepingFinalAck:
        last_ = qMax(last_, time);
        break;
    case State::Held:
    case State::Finished:
        break;
    }
}

void ClientTransfer::KeepFinalAck(FinalAckPort* port) {
    if (transfer_) {
        disconnect(transfer_, nullptr, this, nullptr);
        transfer_->Record = nullptr;
    }
    transfer_ = nullptr;
    kept_ = port;
    state_ = State::KeepingFinalAck;
    connect(port, &FinalAckPort::Heard, this, &ClientTransfer::Heard);
    connect(port, &FinalAckPort::Closed, this, &ClientTransfer::TransferEnded);
}

platform::UdpSocketControl* ClientTransfer::Socket() const {
    switch (state_) {
    case State::Starting:
    case State::Answered:
    case State::Heard:
        return transfer_ ? transfer_->TFTP : nullptr;
    case State::KeepingFinalAck:
        return kept_ ? kept_->Socket() : nullptr;
    case State::Held:
    case State::Finished:
        break;
    }
    return nullptr;
}

void ClientTransfer::TransferEnded() {
    if (transfer_) {
        transfer_->Record = nullptr;
    }
    transfer_ = nullptr;
    kept_ = nullptr;
    if (state_ != State::Heard && state_ != State::KeepingFinalAck) {
        // The client never answered: whatever it sends again is a request anew.
        Forget();
        return;
    }
    state_ = State::Finished;
    table_->ForgetOnceReadTo(this, last_);
}

void ClientTransfer::Forget() {
    table_->Remove(this);
}
