"""Stops the run at once, with one message, when the shared test files are
not where the tests look for them."""
import pytest

from crosscheck import DATA


def pytest_sessionstart(session):
    if not any(DATA.glob("*.mdb")):
        pytest.exit(f"no test databases in {DATA}: set ACCESS_TEST_DATA to the folder that holds "
                    "the shared test files (jet3-northwind.mdb, ...)", returncode=4)
