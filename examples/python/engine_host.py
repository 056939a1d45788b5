#!/usr/bin/env python3
"""A host of the engine library in Python, with ctypes alone.

Its component is a handful of Python functions behind the engine's C
component table: the same sequence as the C host (examples/c-host), a
feature probe, a report, a parameter document round trip, an event, a
probe that another thread aborts and the engine's check of the component,
each answer checked. Any language that can
call C functions and be called back by them can host the engine so.

What it takes from engine_api.h - the interface version it speaks, the
constants, each function's types - is the module engine_api, which the
build makes from the header beside a copy of this file
(build/PRESET/examples/python/), so that nothing of the header is typed
twice and the host holds a library against the header it was built with:

    python3 build/linux/examples/python/engine_host.py [path/to/libengine.so]

Exit status 0 when every answer is what the engine promises, 1 otherwise.
"""

import ctypes
import sys
import threading
import xml.dom.minidom
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int32, c_uint32, c_void_p, c_size_t, byref,
                    sizeof)

import engine_api
from engine_api import (ENGINE_COMPONENT_ERROR, ENGINE_COMPONENT_OK, ENGINE_ENTRY_COPY_OFFER,
                        ENGINE_ENTRY_KIND_FRAGMENT, ENGINE_ENTRY_LEVEL, ENGINE_ENTRY_OUTCOME,
                        ENGINE_ENTRY_REPORT_FRAGMENT, ENGINE_EVENT_NOTIFICATION, ENGINE_EVENT_TEXT_RENDER,
                        ENGINE_HANDLER_NOTIFICATION, ENGINE_MODE_PRIMARY, ENGINE_OUTCOME_SUCCEEDED,
                        ENGINE_REQUEST_ABORTED, ENGINE_REQUEST_COMPLETED, ENGINE_REQUEST_QUERY,
                        ENGINE_RESULT_REJECTED, ENGINE_RESULT_SUCCESS)


class Option(Structure):
    _fields_ = [("name", c_char_p), ("numberA", c_uint32), ("numberB", c_uint32), ("hasNumberA", c_int32),
                ("hasNumberB", c_int32)]


START = CFUNCTYPE(c_int32, c_void_p, c_char_p, c_char_p, c_void_p, POINTER(Option), c_uint32, POINTER(c_void_p))
ON_OPERATION = CFUNCTYPE(c_int32, c_void_p, c_void_p)
GET_CONTAINER = CFUNCTYPE(c_int32, c_void_p, POINTER(c_void_p))
FIND_ENTRY = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_char_p, c_int32, POINTER(c_void_p))
GET_KIND = CFUNCTYPE(c_int32, c_void_p, c_void_p, POINTER(c_int32))
GET_ENTRY_TEXT = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_void_p)
SET_NUMBER = CFUNCTYPE(c_int32, c_void_p, c_void_p, c_int32)
GET_STATE = CFUNCTYPE(c_int32, c_void_p, POINTER(c_int32), c_void_p)
SET_STATE = CFUNCTYPE(c_int32, c_void_p, c_char_p, c_int32)
GET_TEXT = CFUNCTYPE(c_int32, c_void_p, c_void_p)
ACKNOWLEDGE = CFUNCTYPE(c_int32, c_void_p, c_uint32)
EVENT_CALLBACK = CFUNCTYPE(None, c_void_p, c_int32, c_size_t)


class CheckFinding(Structure):
    _fields_ = [("code", c_char_p), ("text", c_char_p), ("operation", c_char_p), ("contract", c_char_p),
                ("note", c_int32)]


CHECK_REPORT = CFUNCTYPE(None, POINTER(CheckFinding), c_size_t)


# The table as version 2 of the interface has it, without setEventSink: this
# component raises no events of its own, and the engine takes a table of
# that size as it stands.
class ComponentTable(Structure):
    _fields_ = [("size", c_uint32), ("startOperation", START), ("cancelOperation", ON_OPERATION),
                ("releaseOperation", ON_OPERATION), ("getEntryContainer", GET_CONTAINER), ("findEntry", FIND_ENTRY),
                ("getEntryKind", GET_KIND), ("getEntryText", GET_ENTRY_TEXT), ("getEntryPlainText", GET_ENTRY_TEXT),
                ("getEntryFragment", GET_ENTRY_TEXT), ("setEntryNumber", SET_NUMBER), ("getState", GET_STATE),
                ("setStateByName", SET_STATE), ("getTextA", GET_TEXT), ("getTextB", GET_TEXT),
                ("acknowledge", ACKNOWLEDGE)]


def load(path):
    """The library with every function of the interface declared, or None
    when the library is older than the interface this host was built for."""
    engine = ctypes.CDLL(path)

    def declare(name):
        function = getattr(engine, name)
        function.restype, arguments = engine_api.FUNCTIONS[name]
        function.argtypes = list(arguments)

    # Before anything else: a library of this host's version or a later one
    # serves it; an older one may lack functions that this host calls.
    declare("EngineApiGetVersion")
    version = engine.EngineApiGetVersion()
    if version < engine_api.ENGINE_API_VERSION:
        print("python-host: the library speaks interface %d; this host needs %d or later"
              % (version, engine_api.ENGINE_API_VERSION), flush=True)
        return None
    for name in engine_api.FUNCTIONS:
        declare(name)
    return engine


# ---- The component ----


def answer(method):
    """A table function: what it raises becomes a failure code, since
    nothing may escape into the engine."""
    def guarded(*arguments):
        try:
            return method(*arguments)
        except Exception as error:  # noqa: BLE001 - every failure is the component's
            print("component: " + repr(error), file=sys.stderr)
            return ENGINE_COMPONENT_ERROR
    return guarded


class Operation:
    def __init__(self, request, notifier):
        self.request = request
        self.notifier = notifier
        self.cancelled = False
        self.released = False
        self.thread = None


class Component:
    """Entries by name, a state, and operations that complete on a thread of
    their own: at once, or, while requests are held, when cancelled."""

    def __init__(self, engine):
        self.engine = engine
        # Held while an operation completes (EngineNotifierComplete runs no
        # code of the component), so that a cancel finds an operation either
        # completed or not yet decided; never held while the engine is
        # called for anything else.
        self.lock = threading.Condition()
        self.entries = {}  # name (bytes) -> [kind, text bytes, number]
        self.handles = {}  # entry handle -> name; a handle is a small number
        self.operations = {}  # operation handle -> Operation
        self.next_handle = 1
        self.hold_requests = False
        self.started = self.cancels = self.releases = self.acknowledgements = 0
        self.set_entry(ENGINE_ENTRY_OUTCOME, 0, ENGINE_OUTCOME_SUCCEEDED)
        self.set_entry(ENGINE_ENTRY_REPORT_FRAGMENT, ENGINE_ENTRY_KIND_FRAGMENT, b'<Toner level="80"/>')
        # Kept alive as long as the table: the engine calls these.
        self.table = ComponentTable(
            sizeof(ComponentTable), START(self.start_operation), ON_OPERATION(self.cancel_operation),
            ON_OPERATION(self.release_operation), GET_CONTAINER(self.get_entry_container), FIND_ENTRY(self.find_entry),
            GET_KIND(self.get_entry_kind), GET_ENTRY_TEXT(self.get_entry_text), GET_ENTRY_TEXT(self.get_entry_text),
            GET_ENTRY_TEXT(self.get_entry_text), SET_NUMBER(self.set_entry_number), GET_STATE(self.get_state),
            SET_STATE(self.set_state_by_name), GET_TEXT(self.get_text_a), GET_TEXT(self.get_text_b),
            ACKNOWLEDGE(self.acknowledge))
        self.handle = engine.EngineComponentCreate(byref(self.table), None)

    def set_entry(self, name, kind, text):
        with self.lock:
            entry = self.entries.setdefault(name, [0, b"", 0])
            entry[0], entry[1] = kind, text
            if name not in self.handles.values():
                self.handles[self.next_handle] = name
                self.next_handle += 1

    def entry_handle(self, name):
        for handle, known in self.handles.items():
            if known == name:
                return handle
        return None

    def give_text(self, text_object, value):
        return self.engine.EngineTextAssign(text_object, value, len(value))

    # The table's functions. Each answers a code; nothing may escape into C.

    @answer
    def start_operation(self, self_pointer, request, argument, notifier, options, option_count, handle_out):
        operation = Operation(request, notifier)
        with self.lock:
            # The offer is the answer of the request that starts now,
            # whichever it is: one that does not run its course leaves none.
            self.set_entry(ENGINE_ENTRY_COPY_OFFER, 0, b"")
            handle = self.next_handle
            self.next_handle += 1
            self.operations[handle] = operation
            self.started += 1
            self.lock.notify_all()
        operation.thread = threading.Thread(target=self.run_operation, args=(operation,))
        operation.thread.start()
        handle_out[0] = handle
        return ENGINE_COMPONENT_OK

    def run_operation(self, operation):
        with self.lock:
            self.lock.wait_for(lambda: not self.hold_requests or operation.cancelled or operation.released)
            if not operation.released:
                # A query that ran its course shows that feature 1 is
                # offered; one that a cancel reached first shows nothing.
                if not operation.cancelled and operation.request == ENGINE_REQUEST_QUERY:
                    self.set_entry(ENGINE_ENTRY_COPY_OFFER, 0, b"offered")  # the condition's lock is reentrant
                self.engine.EngineNotifierComplete(operation.notifier, 1 if operation.cancelled else 0, 0)

    @answer
    def cancel_operation(self, self_pointer, handle):
        with self.lock:
            self.operations[handle].cancelled = True
            self.cancels += 1
            self.lock.notify_all()
        return ENGINE_COMPONENT_OK

    @answer
    def release_operation(self, self_pointer, handle):
        # Once this returns, the operation's thread has ended.
        with self.lock:
            operation = self.operations.pop(handle)
            operation.released = True
            self.releases += 1
            self.lock.notify_all()
        operation.thread.join()
        return ENGINE_COMPONENT_OK

    @answer
    def get_entry_container(self, self_pointer, container_out):
        container_out[0] = 1
        return ENGINE_COMPONENT_OK

    @answer
    def find_entry(self, self_pointer, container, name, create, entry_out):
        with self.lock:
            handle = self.entry_handle(name)
            if handle is None and create:
                self.set_entry(name, 0, b"")
                handle = self.entry_handle(name)
        entry_out[0] = handle
        return ENGINE_COMPONENT_OK

    @answer
    def get_entry_kind(self, self_pointer, handle, kind_out):
        with self.lock:
            kind_out[0] = self.entries[self.handles[handle]][0]
        return ENGINE_COMPONENT_OK

    @answer
    def get_entry_text(self, self_pointer, handle, text_object):
        with self.lock:
            value = self.entries[self.handles[handle]][1]
        return self.give_text(text_object, value)

    @answer
    def set_entry_number(self, self_pointer, handle, number):
        with self.lock:
            self.entries[self.handles[handle]][2] = number
        return ENGINE_COMPONENT_OK

    @answer
    def get_state(self, self_pointer, code_out, name_object):
        code_out[0] = 0
        return self.give_text(name_object, b"Idle") if name_object else ENGINE_COMPONENT_OK

    @answer
    def set_state_by_name(self, self_pointer, name, outcome):
        return ENGINE_COMPONENT_OK

    @answer
    def get_text_a(self, self_pointer, text_object):
        return self.give_text(text_object, b"Python host component")

    @answer
    def get_text_b(self, self_pointer, text_object):
        return self.give_text(text_object, b"1.0")

    @answer
    def acknowledge(self, self_pointer, value):
        with self.lock:
            self.acknowledgements += 1
        return ENGINE_COMPONENT_OK


# ---- The host ----

failures = 0


def check(condition, what):
    global failures
    print(("ok  " if condition else "FAIL") + ": " + what, flush=True)
    if not condition:
        failures += 1


def take_block(engine, context, block):
    text = ctypes.string_at(block.value).decode()
    engine.EngineContextReleaseItemBuffer(context, 1, byref(block))
    return text


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "libengine.so"
    engine = load(path)
    if engine is None:
        return 1
    component = Component(engine)
    check(bool(component.handle), "the library takes the component's table")
    if not component.handle:
        return 1

    settings = engine.EngineSettingsCreate()
    engine.EngineSettingsSetThirdText(settings, b"Office Laser")
    engine.EngineSettingsSetFeature(settings, 1, 1)
    engine.EngineSettingsSetFeature(settings, 2, 1)
    context = engine.EngineContextCreate(1, settings, None, ENGINE_MODE_PRIMARY)
    engine.EngineContextSetComponent(context, component.handle)
    # The item starts from the context's defaults; the probe then runs with
    # selection bits 0: one Query.
    engine.EngineContextAddItem(context, 1, 1)
    engine.EngineContextSetSelectionBits(context, 0)

    events = []

    def on_event(source, code, user_data):
        events.append((source, code, user_data))

    callback = EVENT_CALLBACK(on_event)
    sink = engine.EngineSinkCreate()
    engine.EngineSinkSetCallback(sink, callback)
    engine.EngineSinkSetUserData(sink, 7)
    engine.EngineSinkSetEnabled(sink, 1)

    check(engine.EngineContextProbeFeatures(context, 1) == 1, "the probe finds a feature")
    check(engine.EngineContextGetFeatureMask(context) == 0x0001, "feature 1 is in the context's mask")
    check(engine.EngineContextGetRequestEnds(context) == ENGINE_REQUEST_COMPLETED, "its request completed")
    check(engine.EngineContextGetLastError(context) == 0, "without a failure")

    block = c_void_p()
    check(engine.EngineContextBuildReportDocument(context, 1, byref(block)) == 1, "the report is built")
    report = take_block(engine, context, block)
    print(report, end="")
    check("<Heading>Office Laser</Heading>" in report, "the report has the settings' text")
    check("<Features>Scan;Copy</Features>" in report, "the report names the enabled features")
    check('<Fragment><Toner level="80"/></Fragment>' in report, "the report holds the component's fragment, raw")
    try:
        # A namespace-aware reader, as hosts on Windows and in Python use.
        read = xml.dom.minidom.parseString(report.encode())
        check(read.documentElement.tagName == "Report", "a namespace-aware reader takes the report")
    except Exception as error:  # noqa: BLE001 - any refusal is the finding
        check(False, f"a namespace-aware reader takes the report ({error})")
    check(block.value is None, "the report block is given back")

    check(engine.EngineContextWriteParameterDocument(context, 1, byref(block)) == ENGINE_RESULT_SUCCESS,
          "the parameter document is written")
    parameters = take_block(engine, context, block)
    edited = parameters.replace("<Timeout>20000</Timeout>", "<Timeout>4500</Timeout>")
    edited = edited.replace("<Features></Features>", "<Features>Copy</Features>")
    check(edited != parameters, "the parameter document is edited")
    check(engine.EngineContextApplyParameterDocument(context, 1, edited.encode()) == ENGINE_RESULT_SUCCESS,
          "the edited document is accepted")
    check(engine.EngineContextGetItemTimeout(context, 1) == 4500, "the item has the new time-out")
    check(engine.EngineContextGetItemFeatureMask(context, 1) == 0x0001, "and the feature it names")
    check(component.entries.get(ENGINE_ENTRY_LEVEL, [0, b"", 0])[2] == 0x7F, "the component learnt the level")
    check(engine.EngineContextApplyParameterDocument(context, 1, b"<Parameters><Mode>Primary</Mode>")
          == ENGINE_RESULT_REJECTED, "a document that is not well-formed is refused")

    engine.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, component.handle, 0, ENGINE_EVENT_TEXT_RENDER)
    check(events == [(component.handle, ENGINE_EVENT_NOTIFICATION, 7)],
          "the notification reaches the callback with its component")
    check(component.acknowledgements == 1, "and is acknowledged to the component")

    # A probe whose request the component holds, aborted from another
    # thread: it finds nothing, and its request ends tell that from "not
    # offered".
    with component.lock:
        component.hold_requests = True
        started_before = component.started

    def abort_once_started():
        with component.lock:
            component.lock.wait_for(lambda: component.started > started_before)
        engine.EngineContextAbort(context)

    aborter = threading.Thread(target=abort_once_started)
    aborter.start()
    check(engine.EngineContextProbeFeatures(context, 1) == 0, "the aborted probe finds nothing")
    aborter.join()
    check(engine.EngineContextGetRequestEnds(context) == ENGINE_REQUEST_ABORTED, "and says its request was aborted")
    check(component.cancels == 1, "the abort cancelled the held operation once")
    with component.lock:
        component.hold_requests = False
        component.lock.notify_all()

    # The engine's check of the component: it keeps the contract.
    def on_finding(finding, user_data):
        print("%s %s: %s (%s)" % ("note" if finding.contents.note else "finding", finding.contents.code.decode(),
                                  finding.contents.text.decode(), finding.contents.operation.decode()), flush=True)

    report_finding = CHECK_REPORT(on_finding)
    check(engine.EngineComponentCheck(component.handle, report_finding, 0, 2000) == 0,
          "the engine's check finds nothing to mend")

    engine.EngineSinkDestroy(sink)
    engine.EngineContextDestroy(context)
    engine.EngineSettingsDestroy(settings)
    engine.EngineComponentDestroy(component.handle)
    check(component.started == component.releases, "every operation was given back")

    print("python-host: " + ("FAILED" if failures else "every answer as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
