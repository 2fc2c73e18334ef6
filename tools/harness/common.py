"""What every harness shares: skipping where a tool is missing, the log,
and waiting for a condition with a deadline."""

import os
import time


SKIP = 77


class Unavailable(Exception):
    """The display or the terminal cannot start here: the test is skipped."""


class NotInstalled(Unavailable):
    """A program the test needs is not installed."""


class DidNotStart(Unavailable):
    """It is installed, but the display or the terminal did not come up, or
    the program did not start in it in time."""


def in_ci():
    """Whether this runs under CI (CI=true), where everything the tests
    need is installed: there only what is missing is a skip."""
    return os.environ.get("CI", "").lower() == "true"


def skip_or_fail(name, error):
    """The exit status for a test that could not run: a skip, or under CI a
    failure when what it needed was installed but did not come up."""
    if in_ci() and not isinstance(error, NotInstalled):
        log(f"FAIL {name}: {error} (under CI a terminal that is installed must come up)")
        return 1
    log(f"SKIP {name}: {error}")
    return SKIP


def log(*parts):
    print(*parts, flush=True)


def wait_until(check, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)
