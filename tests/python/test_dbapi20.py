"""Stuart Bishop's DB-API 2.0 compliance suite (`dbapi-compliance` on PyPI)
against the module, on a fresh copy of a file per test.

The module refuses CREATE and DROP, so the suite's two tables come prepared
in jet4-dbapi20.mdb and ace14-dbapi20.accdb; its DDL helpers only empty them
(a statement that returns no rows, as the CREATE would be). Everything else
is the suite's own."""
import shutil

import pytest

import access
from crosscheck import DATA

dbapi20 = pytest.importorskip("dbapi20", reason="dbapi-compliance is not installed (scripts/test installs it)")


class Adapter(dbapi20.DatabaseAPI20Test):
    __test__ = False
    driver = access
    source = None

    @pytest.fixture(autouse=True)
    def copy_of_the_file(self, tmp_path):
        path = tmp_path / self.source
        shutil.copy(DATA / self.source, path)
        self.connect_kw_args = {"Database": str(path)}

    def executeDDL1(self, cursor):
        cursor.execute("DELETE FROM %sbooze" % self.table_prefix)

    def executeDDL2(self, cursor):
        cursor.execute("DELETE FROM %sbarflys" % self.table_prefix)

    def tearDown(self):
        pass  # the copy goes with its folder

    # The suite's placeholders, which every driver is to replace.
    def test_nextset(self):
        pytest.skip("a placeholder of the suite: the module has no nextset")

    def test_setoutputsize(self):
        pytest.skip("a placeholder of the suite: setoutputsize does nothing")

    # SQLite has no stored procedures, and callproc says so.
    def test_callproc(self):
        with pytest.raises(access.OperationalError, match="^SQLite does not support stored procedures$"):
            super().test_callproc()


class TestJet4(Adapter):
    __test__ = True
    source = "jet4-dbapi20.mdb"


class TestAce14(Adapter):
    __test__ = True
    source = "ace14-dbapi20.accdb"
