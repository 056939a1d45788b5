# The rows of broken_components.cmake, one a component of
# broken_components.c: ARGUMENT|FINDING|BOUND|OPERATION|NOTE[|TEXT]
#   ARGUMENT   the factory's argument, which names the component;
#   FINDING    the one finding it gives, "-" for none (exit 0, notes aside);
#   BOUND      the check's bound in milliseconds;
#   OPERATION  what the finding's operation begins with ("-": anything);
#   NOTE       a note it gives besides ("-": any or none);
#   TEXT       what the finding's text holds (none: anything).
set(pa_broken_component_rows
    "none|-|2000|-|-"
    "second-completion|second-completion|2000|-|-"
    "completion-after-release|completion-after-release|2000|-|-"
    "completion-without-start|completion-without-start|2000|-|-"
    # It uses the whole bound, as the next does its bound and the margin.
    "no-completion-after-cancel|no-completion-after-cancel|300|-|-"
    "cancel-does-not-return|cancel-does-not-return|300|cancelOperation of Inspect(Prepare) (a probe in the Primary mode with selection bit 0x0001)|-"
    "offer-filled-in-cancel|stale-offer|2000|Inspect(Prepare) (a probe in the Primary mode with selection bit 0x0001, aborted from another thread while it waits)|-|the request filled in an offer although the cancel reached it"
    "offer-filled-in-release|stale-offer|2000|Inspect(Prepare) (a probe in the Primary mode with selection bit 0x0001, aborted from another thread while it waits)|-|the request filled in an offer although the cancel reached it"
    "stale-offer|stale-offer|2000|Inspect(Prepare) (a probe in the Primary mode with selection bit 0x0001, aborted from another thread while it waits)|-|the probe answered an offer that an earlier request left"
    "entry-handle-changes|entry-handle-changes|2000|-|-"
    "entry-text-flips|entry-text-flips|2000|getEntry|-"
    "created-entry-missing|created-entry-missing|2000|findEntry(Level)|-"
    "text-not-utf8|text-not-utf8|2000|-|-"
    # Twenty value classes; the twelfth is not UTF-8.
    "late-value-class-not-utf8|text-not-utf8|2000|getEntryPlainText(Value_12_Class)|-"
    "notification-without-source|notification-without-source|2000|-|-"
    "event-from-another-component|event-from-another-component|2000|EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (inside startOperation of Query(Basic)|-"
    "event-on-replaced-sink|event-on-replaced-sink|2000|EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (inside startOperation of Query(Basic)|-|the check's first sink"
    "event-on-host-sink|event-on-replaced-sink|2000|EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (inside startOperation of Query(Basic), a probe in the Primary mode)|-|the sink it had before the check"
    "wrong-previous-sink|wrong-previous-sink|2000|setEventSink (handing the component the check's sink|-"
    "failure-code-outside-table|failure-code-outside-table|2000|-|-"
    "acknowledge-failed|acknowledge-failed|2000|-|-"
    "table-size-between-versions|table-size-between-versions|2000|-|-"
    "crash-in-callback|component-crashed|2000|getTextA (the entries the engine reads)|-"
    "crash-in-start|component-crashed|2000|startOperation of Calibrate(Begin) (a probe in the Secondary mode)|-"
    "exit-in-acknowledge|component-crashed|2000|acknowledge (a probe in the Primary mode)|-|a call of exit"
    "stack-overflow-in-callback|component-crashed|2000|getTextB (the entries the engine reads)|-"
    "null-handle-completes|completion-without-start|2000|Query(Basic) (a probe in the Primary mode)|-|a null handle"
    "garbage-source|notification-without-source|2000|-|-"
    # Its threads raise events on every sink it was ever handed, and go on
    # after the check; it names the handle it destroyed as their source.
    "events-everywhere|event-on-replaced-sink|2000|EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (on a thread that was in no call of the engine's|-|the check's first sink"
    "destroys-itself|notification-without-source|2000|-|-"
    "crash-on-own-thread|component-crashed|2000|a thread inside no function that the engine called (a probe in the Primary mode)|-"
    # No handler runs on a stack spent on a thread of its own on linux: the
    # call that had not returned is told.
    "stack-overflow-on-own-thread|component-crashed|2000|-|-"
    "garbage-previous-sink|wrong-previous-sink|2000|setEventSink (handing the component the check's sink|-|a value that is no sink"
    "completes-on-thread-then-fails|completion-without-start|2000|Query(Basic) (a probe in the Primary mode)|-"
    "abort-in-cancel|component-crashed|2000|cancelOperation of Inspect(Prepare) (a probe in the Primary mode with selection bit 0x0001)|-"
    # _Exit runs no handler: the call that had not returned names it.
    "quick-exit-in-release|component-crashed|2000|releaseOperation of Query(Basic) (a probe in the Primary mode)|-|exit code 0"
    # Hostile, and no breach of the contract's: the check ends, exit 0.
    "loop-in-release|-|300|-|call-still-running"
    "loop-in-set-sink|-|300|-|call-still-running"
    "loop-in-acknowledge|-|300|-|call-still-running"
    "loop-in-entry-text|-|300|-|call-still-running"
    "acknowledge-raises-forever|-|300|-|call-still-running"
    "garbage-calls|-|2000|-|-"
    "checks-itself|-|2000|-|-"
    # Each destroys what the check handed it (its sink, from inside
    # startOperation, acknowledge or the sink's own callback, which it set):
    # no finding tells that yet; none may crash or hold the check.
    "destroys-check-sink|-|2000|-|-"
    "destroys-sink-in-acknowledge|-|2000|-|-"
    "takes-over-check-sink|-|2000|-|-"
    "table-changes-after-create|-|2000|-|-"
    "huge-table-size|-|2000|-|-"
    # Correct, in an unusual way: no finding.
    "offers-set-unasked|-|2000|-|-"
    "slow-start|-|2000|-|-"
    "start-never-returns|-|300|-|call-still-running"
    "no-events-no-previous-sink|-|2000|-|-"
    "version-2-table|-|2000|-|-"
    # Handed a sink by its library before the check, it raises its events
    # there again after the check.
    "host-sink|-|2000|-|-"
    "completes-on-thread|-|2000|-|-"
    "completes-on-thread-in-start|-|2000|-|-"
    "events-from-threads|-|2000|-|-"
    # Its cancel waits for the thread that raises events and completes.
    "cancel-joins-worker|-|2000|-|-"
    "no-container|-|2000|-|-"
    # Its cancel only asks; its thread completes, without an offer.
    "cancel-leaves-it-to-thread|-|2000|-|-"
    # It destroys the sink of its own that the check oversees.
    "destroys-host-sink|-|2000|-|-"
    # Events on the sink it gives up and on the one it takes, before
    # setEventSink returns.
    "raises-inside-set-sink|-|2000|-|-"
    # A thread of its own changes Outcome back and forth all the time.
    "outcome-toggles|-|2000|-|-"
    # Every value class that the engine reads: 1000.
    "thousand-value-classes|-|2000|-|-"
    # Other components of its library raise their events on the sink it
    # shares with them.
    "shared-host-sink|-|2000|-|-"
    "acknowledge-raises|-|2000|-|-"
    "huge-texts|-|2000|-|-"
    "nul-texts|-|2000|-|-"
    "zero-offers|-|2000|-|-"
    "starts-refused|-|2000|-|-"
    "fails-everywhere|-|2000|-|-"
    "state-round|-|2000|-|-")
