"""Seeded random statements against a model kept in plain Python.

Each file gets a few hundred random INSERT ... SELECT, UPDATE and DELETE
statements, some of them made to fail part-way (a duplicate key through
UNION ALL, a missing required value, a row other rows refer to), in
autocommit and inside transactions that end in a commit or a rollback. After
every statement the tables are compared with the model: a failed statement
leaves them exactly as they were. Inserts with explicit NULLs and omitted
columns, long values of random sizes and Decimal comparisons are checked on
the way; at the end jet-check passes the file, mdb-export reads the same row
counts, and replacing long values again and again stops growing the file.

The seed is printed; ACCESS_RANDOM_SEED=<n> reruns one seed.
"""
import decimal
import os
import random
import shutil
import subprocess

import pytest

import access
from crosscheck import DATA, HAVE_MDBTOOLS, JET_DUMP, mdb_rows

JET_CHECK = JET_DUMP.parent / "jet-check"
STATEMENTS = 300
LONG_MAX = 20000
NEW_KEYS = 10000  # keys the test gives its own rows start here

# table -> key, text columns {name: size} (the first one is required and is
# copied with a suffix where it is unique), long columns {name: bytes or str},
# a Currency column for Decimal comparisons, the defaults an insert that names
# only the key and the required column must find.
TABLES = {
    "jet3-northwind.mdb": {
        "Shippers": dict(key="ShipperID", text={"CompanyName": 40, "Phone": 24}, long={}, unique=False,
                         defaults={"Phone": None}),
        "Products": dict(key="ProductID", text={"ProductName": 40, "QuantityPerUnit": 20}, long={},
                         unique=True, currency="UnitPrice",
                         defaults={"UnitPrice": decimal.Decimal("0"), "UnitsInStock": 0, "UnitsOnOrder": 0,
                                   "ReorderLevel": 0, "Discontinued": False, "SupplierID": None}),
        "Categories": dict(key="CategoryID", text={"CategoryName": 15}, long={"Description": str, "Picture": bytes},
                           unique=True, not_empty={"Description"}, defaults={"Description": None, "Picture": None}),
        "Employees": dict(key="EmployeeID", text={"LastName": 20, "FirstName": 10, "Title": 30},
                          also_required=["FirstName"], not_empty={"Notes"},
                          long={"Notes": str, "Photo": bytes}, unique=False,
                          defaults={"Notes": None, "Photo": None, "ReportsTo": None}),
    },
    "jet4-datetest.mdb": {
        # No unique index and no required column: nothing here can fail.
        "DateTest": dict(key="IDCol", text={"ShortTextCol": 50}, long={"LongTextCol": str}, unique=False,
                         required=False, cannot_fail=True, defaults={"LongTextCol": None, "DateCol": None}),
    },
    "ace14-names.accdb": {
        "keyed": dict(key="id", text={"code": 10}, long={"blob": bytes, "memo": str}, unique=True,
                      required=False, currency="price",
                      defaults={"flag": False, "blob": None, "memo": None, "price": None}),
    },
}


def seeds():
    given = os.environ.get("ACCESS_RANDOM_SEED")
    return [int(given)] if given else [random.randrange(1 << 32)]


class Model:
    """The rows of each table as the statements so far must have left them."""

    def __init__(self, cursor, tables):
        self.cursor, self.tables, self.rows, self.columns = cursor, tables, {}, {}
        for table, shape in tables.items():
            self.rows[table] = self.read(table)
            self.columns[table] = [d[0] for d in cursor.description]

    def read(self, table):
        key = self.tables[table]["key"]
        self.cursor.execute(f'SELECT * FROM "{table}" ORDER BY "{key}"')
        columns = [d[0] for d in self.cursor.description]
        rows = {}
        for row in self.cursor.fetchall():
            values = {c: (bytes(v) if type(v).__name__ == "binary" else v) for c, v in zip(columns, row)}
            rows[values[key]] = values
        return rows

    def snapshot(self):
        return {t: {k: dict(r) for k, r in rows.items()} for t, rows in self.rows.items()}

    def check(self, what, table=None):
        for table in [table] if table else self.tables:
            actual = self.read(table)
            expected = self.rows[table]
            if actual != expected:
                missing = set(expected) ^ set(actual)
                changed = [k for k in set(expected) & set(actual) if expected[k] != actual[k]]
                raise AssertionError(f"{table} differs from the model after {what}: keys {sorted(missing)[:5]} "
                                     f"added/missing, rows {sorted(changed)[:5]} changed")


def text(rng, size):
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ") for _ in range(rng.randint(1, size)))


def long_value(rng, kind, size=None):
    size = rng.choice([0, 0, 1, 100, rng.randint(0, LONG_MAX)]) if size is None else size
    if kind is bytes:
        return rng.randbytes(size)
    return "".join(rng.choices("xyz\u00e4 ", k=size))


def copy_expression(shape, column, new_key):
    """The SELECT expression an INSERT ... SELECT copies a column to a row
    with key new_key with, and the model's value for it."""
    if column == shape["key"]:
        return str(new_key), lambda row: new_key
    if column == next(iter(shape["text"])) and shape["unique"]:
        return f"'u{new_key}'", lambda row: f"u{new_key}"
    return f'"{column}"', lambda row: row[column]


class Writer:
    def __init__(self, rng, connection, model, log):
        self.rng, self.connection, self.model, self.log = rng, connection, model, log
        self.cursor = connection.cursor()
        self.next_key = NEW_KEYS

    def run(self, sql, params=(), fails=False):
        self.log.append((sql, params if not any(isinstance(p, (bytes, str)) and len(p) > 40 for p in params)
                         else "<long values>"))
        if fails:
            with pytest.raises(access.Error):
                self.cursor.execute(sql, params)
        else:
            self.cursor.execute(sql, params)

    def keys(self, table, count, own=False):
        keys = [k for k in self.model.rows[table] if not own or k >= NEW_KEYS]
        return self.rng.sample(sorted(keys), min(count, len(keys)))

    def insert_select(self, table, shape, fail):
        rows, key = self.model.rows[table], shape["key"]
        columns = self.model.columns[table]
        names = ", ".join(f'"{c}"' for c in columns)
        parts, copies = [], []
        for k in self.keys(table, self.rng.randint(1, 3)):
            pairs = [copy_expression(shape, c, self.next_key) for c in columns]
            self.next_key += 1
            parts.append(f'SELECT {", ".join(p[0] for p in pairs)} FROM "{table}" WHERE "{key}" = {k}')
            copies.append({c: p[1](rows[k]) for c, p in zip(columns, pairs)})
        if fail:
            # The first row comes again at the end: its key is taken by then.
            self.run(f'INSERT INTO "{table}" ({names}) {" UNION ALL ".join(parts + parts[:1])}', fails=True)
            return
        self.run(f'INSERT INTO "{table}" ({names}) {" UNION ALL ".join(parts)}')
        for new in copies:
            rows[new[key]] = new

    def update(self, table, shape, fail):
        rows, key = self.model.rows[table], shape["key"]
        chosen = self.keys(table, self.rng.randint(2, 4))
        where = ", ".join(map(str, chosen))
        if fail and self.rng.random() < 0.5:
            # Every row gets the same new key: the second one clashes.
            self.run(f'UPDATE "{table}" SET "{key}" = ? WHERE "{key}" IN ({where})', (self.next_key,), fails=True)
            return
        column, size = self.rng.choice(list(shape["text"].items()))
        if fail:
            if not shape.get("required", True) or column != next(iter(shape["text"])):
                column = next(iter(shape["text"]))
            if not shape.get("required", True):
                self.run(f'UPDATE "{table}" SET "{key}" = ? WHERE "{key}" IN ({where})', (self.next_key,),
                         fails=True)
                return
            # The required column loses its value in the last row only.
            self.run(f'UPDATE "{table}" SET "{column}" = CASE WHEN "{key}" = {chosen[-1]} THEN NULL '
                     f'ELSE \'x\' || "{key}" END WHERE "{key}" IN ({where})', fails=True)
            return
        value = text(self.rng, size)
        if shape["unique"] and column == next(iter(shape["text"])):
            chosen = chosen[:1]
            value = f"v{self.next_key}"
            self.next_key += 1
        self.run(f'UPDATE "{table}" SET "{column}" = ? WHERE "{key}" IN ({", ".join(map(str, chosen))})', (value,))
        for k in chosen:
            rows[k][column] = value

    def delete(self, table, shape, fail):
        rows, key = self.model.rows[table], shape["key"]
        own = self.keys(table, self.rng.randint(1, 3), own=True)
        if fail and table == "Products":
            # Order Details refers to product 1: the statement stops there.
            self.run(f'DELETE FROM "{table}" WHERE "{key}" IN ({", ".join(map(str, own + [1]))})', fails=True)
            return
        if not own:
            return
        self.run(f'DELETE FROM "{table}" WHERE "{key}" IN ({", ".join(map(str, own))})')
        for k in own:
            del rows[k]

    def insert_defaults(self, table, shape):
        """Explicit NULLs stay NULL, omitted columns take their defaults."""
        key, first = shape["key"], next(iter(shape["text"]))
        nullable = [c for c in list(shape["text"])[1:] + list(shape["long"]) if self.rng.random() < 0.7]
        k = self.next_key
        self.next_key += 1
        nullable = [c for c in nullable if c not in shape.get("also_required", ())]
        given = [first] + shape.get("also_required", [])
        names = [key] + given + nullable
        values = [k] + [f"d{k}"] * len(given) + [None] * len(nullable)
        marks = ", ".join("?" if v is not None else "NULL" for v in values)
        self.run(f'INSERT INTO "{table}" ({", ".join(f"{chr(34)}{n}{chr(34)}" for n in names)}) VALUES ({marks})',
                 tuple(v for v in values if v is not None))
        [row] = [r for r in self.model.read(table).values() if r[key] == k]
        for column in nullable:
            assert row[column] is None, (table, column)
        for column, default in shape["defaults"].items():
            if column not in names:
                assert row[column] == default, (table, column, row[column], default)
        self.model.rows[table][k] = row

    def long_update(self, table, shape, size=None, key_value=None):
        if not shape["long"]:
            return
        column, kind = self.rng.choice(list(shape["long"].items()))
        k = key_value if key_value is not None else self.rng.choice(sorted(self.model.rows[table]))
        value = long_value(self.rng, kind, size)
        if not value and column in shape.get("not_empty", ()):
            value = kind(b"-") if kind is bytes else "-"
        self.run(f'UPDATE "{table}" SET "{column}" = ? WHERE "{shape["key"]}" = ?', (value, k))
        self.model.rows[table][k][column] = value

    def compare_decimal(self, table, shape):
        column = shape.get("currency")
        if not column:
            return
        bound = decimal.Decimal(self.rng.randint(0, 30000)) / decimal.Decimal(self.rng.choice([1, 10, 100, 1000]))
        self.log.append((f"compare {table}.{column} > {bound}", ()))
        self.cursor.execute(f'SELECT "{shape["key"]}" FROM "{table}" WHERE "{column}" * 1 > ? ORDER BY 1', (bound,))
        actual = [r[0] for r in self.cursor.fetchall()]
        expected = sorted(k for k, r in self.model.rows[table].items() if r[column] is not None and r[column] > bound)
        assert actual == expected, (table, column, bound)

    def step(self, tables):
        table = self.rng.choice(sorted(tables))
        shape = tables[table]
        action = self.rng.choices(["insert", "update", "delete", "defaults", "long", "decimal"],
                                  [3, 3, 2, 1, 3, 1])[0]
        fail = self.rng.random() < 0.35 and not shape.get("cannot_fail")
        if action == "insert":
            self.insert_select(table, shape, fail)
        elif action == "update":
            self.update(table, shape, fail)
        elif action == "delete":
            self.delete(table, shape, fail)
        elif action == "defaults":
            self.insert_defaults(table, shape)
        elif action == "long":
            self.long_update(table, shape)
        else:
            self.compare_decimal(table, shape)
        return table


def page_size(path):
    with open(path, "rb") as f:
        return 2048 if f.read(21)[20] == 0 else 4096


@pytest.mark.parametrize("seed", seeds())
@pytest.mark.parametrize("name", sorted(TABLES))
def test_random_statements_match_the_model(tmp_path, name, seed):
    print(f"ACCESS_RANDOM_SEED={seed} ({name})")
    rng = random.Random(f"{seed}:{name}")
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    tables = TABLES[name]
    connection = access.connect(Database=str(path))
    model = Model(connection.cursor(), tables)
    log = []
    writer = Writer(rng, connection, model, log)
    try:
        done = 0
        while done < STATEMENTS:
            if rng.random() < 0.1:
                # A transaction of a few statements, failing ones among them.
                before = model.snapshot()
                connection.autocommit = False
                for _ in range(rng.randint(1, 6)):
                    table = writer.step(tables)
                    model.check(log[-1] if log else "a step", table)
                    done += 1
                if rng.random() < 0.5:
                    log.append(("ROLLBACK", ()))
                    connection.rollback()
                    model.rows = before
                else:
                    log.append(("COMMIT", ()))
                    connection.commit()
                connection.autocommit = True
                model.check(log[-1])
            else:
                table = writer.step(tables)
                model.check(log[-1] if log else "a step", table)
                done += 1
        # Every long value at the largest size, then only replaced by values
        # no larger: the freed pages are used again, the file does not grow.
        for table, shape in tables.items():
            for k in sorted(model.rows[table]):
                for column in shape["long"]:
                    writer.run(f'UPDATE "{table}" SET "{column}" = ? WHERE "{shape["key"]}" = ?',
                               (long_value(rng, shape["long"][column], LONG_MAX), k))
        model.rows = {t: model.read(t) for t in tables}
        sizes = [os.path.getsize(path)]
        for _ in range(2):
            for table, shape in tables.items():
                for _ in range(4 * len(model.rows[table]) * len(shape["long"])):
                    writer.long_update(table, shape)
            connection.commit()
            sizes.append(os.path.getsize(path))
        model.check("the long value updates")
    except BaseException:
        print("\n".join(f"{sql} {params}" for sql, params in log[-15:]))
        raise
    connection.close()

    # Pages shared by the tails of several values fragment, up to a steady
    # state of a few pages per live value. Freed pages never used again would
    # grow the file by about a page per 4 KB written: some 10 pages per value
    # and round.
    print("file sizes", sizes)
    page = page_size(path)
    values = sum(len(model.rows[t]) * len(shape["long"]) for t, shape in tables.items())
    assert sizes[2] - sizes[0] <= 16 * page + 4 * page * values, sizes

    if JET_CHECK.exists():
        r = subprocess.run([str(JET_CHECK), str(path)], capture_output=True, timeout=300)
        assert r.returncode == 0, r.stdout.decode(errors="replace")[-3000:] + r.stderr.decode(errors="replace")
    if HAVE_MDBTOOLS:
        for table, rows in model.rows.items():
            assert len(mdb_rows(path, table)[1]) == len(rows), table
