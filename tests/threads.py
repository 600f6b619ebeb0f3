"""Checks that a call lets other Python threads run while it works."""

import threading
import time


def other_threads_run_during(call):
    """Whether a ticking thread ran well inside the call (away from its edges)."""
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
