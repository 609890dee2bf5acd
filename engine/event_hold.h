#pragma once

#include "platform/form.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// The arguments of one raised event, shared by its handlers and the step that raised it.
struct RaisedEvent {
    QString Filename;
    QString IP;
    bool Error = false;
    int holds = 0;
    bool raising = true;
    // What the raiser goes on with, queued like a yield, and only in the same load of `raiser`.
    std::function<void()> then;
    QPointer<platform::Form> raiser;
    quint64 generation = 0;
};

// A handler that answers later (a client in another process) holds the event it is handling:
// the step that raised it goes on, with the values the handlers left, once every hold is let go.
// Meanwhile the event loop runs on. Dropping the hold lets go of it too.
class EventHold {
public:
    explicit EventHold(std::shared_ptr<RaisedEvent> event) : event_(std::move(event)) {}
    ~EventHold() { Release(); }
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

    QString& Filename() { return event_->Filename; }
    QString& IP() { return event_->IP; }
    bool& Error() { return event_->Error; }
    bool Held() const { return event_ != nullptr; }
    void Release();

private:
    std::shared_ptr<RaisedEvent> event_;
};

// Raises a form's events so that their handlers may hold them.
class EventRaiser {
public:
    explicit EventRaiser(platform::Form* form) : form_(form) {}

    // Raises an event through `emitter` with `event`'s values; `then` runs at once when no
    // handler held it, else once the last hold is let go. True when it ran at once.
    bool Raise(const std::shared_ptr<RaisedEvent>& event, const std::function<void()>& emitter,
               std::function<void()> then);
    // For a handler of the event now being raised: holds it until the hold is let go. nullptr
    // outside a raise.
    std::shared_ptr<EventHold> Hold();

private:
    platform::Form* form_;
    std::shared_ptr<RaisedEvent> raising_;
};
