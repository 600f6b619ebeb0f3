"""Checks that a call lets other Python threads run while it works."""

import threading
import time


def other_threads_run_during(call, attempts=10):
    """Whether a ticking thread ran well inside the call (away from its edges).

    A call that holds the lock never lets the ticker in, so a few attempts only
    spare the check from a busy machine that did not schedule the ticker."""
    return any(_ticks_inside(call) for _ in range(attempts))


def _ticks_inside(call):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        begin = time.perf_counter()
        call()
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    margin = (end - begin) * 0.2
    return any(begin + margin < t < end - margin for t in ticks)
