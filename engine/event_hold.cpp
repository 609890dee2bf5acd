#include "engine/event_hold.h"

#include "platform/yield.h"

#include <utility>

bool EventRaiser::Raise(const std::shared_ptr<RaisedEvent>& event,
                        const std::function<void()>& emitter, std::function<void()> then) {
    event->raiser = form_;
    event->generation = form_->LoadGeneration();
    const std::shared_ptr<RaisedEvent> outer = std::exchange(raising_, event);
    emitter();
    raising_ = outer;
    event->raising = false;
    if (event->holds > 0) {
        event->then = std::move(then);
        return false;
    }
    if (then) {
        then();
    }
    return true;
}

std::shared_ptr<EventHold> EventRaiser::Hold() {
    if (!raising_) {
        return nullptr;
    }
    ++raising_->holds;
    return std::make_shared<EventHold>(raising_);
}

void EventHold::Release() {
    const std::shared_ptr<RaisedEvent> event = std::move(event_);
    if (!event || --event->holds > 0 || event->raising) {
        return;
    }
    // The rest holds the event: taking it out ends that loop whatever happens next.
    std::function<void()> then = std::exchange(event->then, {});
    platform::Form* raiser = event->raiser;
    if (!then || !raiser) {
        return;
    }
    // Never from inside the hold's own caller (a reply handler, a destructor): the raiser goes
    // on from the event loop, and only if its form was not unloaded (or loaded anew) meanwhile.
    const quint64 generation = event->generation;
    platform::Yield(raiser, [raiser, generation, then = std::move(then)] {
        if (raiser->LoadGeneration() == generation) {
            then();
        }
    });
}
