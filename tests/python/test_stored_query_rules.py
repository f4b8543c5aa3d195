"""Stored queries answer as Access answers: the queries q_* of
jet4-queries.mdb, one for each rule, over the tables Goods, Kinds and Nums.
Every expected answer is computed here from the base tables by Access's
documented rules (True is -1; And, Or, Not, Xor are bitwise on numbers;
"+" joins two texts; Currency is exact to four places; text compares
ignoring case, accents counting), never from a view's SQL."""
import datetime
import decimal
import math
import shutil
import struct

import pytest

import access
from crosscheck import DATA

D = decimal.Decimal


@pytest.fixture(scope="module")
def db():
    c = access.connect(Database=str(DATA / "jet4-queries.mdb"), ReadOnly=True)
    yield c
    c.close()


def run(c, sql):
    cursor = c.cursor()
    cursor.execute(sql)
    return [d[0] for d in cursor.description], cursor.fetchall()


def rows(c, view):
    return run(c, 'SELECT * FROM "%s"' % view)[1]


def table(c, name):
    names, got = run(c, "SELECT * FROM " + name)
    return [dict(zip(names, r)) for r in got]


def has_access_collation(c):
    try:
        run(c, "SELECT 'a' = 'A' COLLATE ACCESS")
        return True
    except access.Error:
        return False


def key(text):
    """Access's equality of texts for these tables: case ignored, accents
    counting."""
    return text.lower()


def test_columns_have_access_names(db):
    cases = {
        # Two items named Kind: both qualified by their table.
        "q_names": ["ID", "Kinds.Kind", "Goods.Kind"],
        # Expressions without alias: Expr1000 and onwards by their place.
        "q_expr_names": ["Title", "Expr1001", "Expr1002"],
        "q_group_kind": ["Kind", "N"],
        "q_view_join": ["Kind", "N", "Label"],
        "q_bitwise": ["ID", "A", "O", "N", "X"],
        # A view that cannot run keeps its column names.
        "q_prompt": ["ID"],
    }
    for view, names in cases.items():
        cursor = db.cursor()
        try:
            cursor.execute('SELECT * FROM "%s"' % view)
        except access.Error:
            cursor.execute('SELECT name FROM pragma_table_info(\'%s\')' % view)
            assert [r[0] for r in cursor.fetchall()] == names, view
            continue
        assert [d[0] for d in cursor.description] == names, view
    goods = table(db, "Goods")
    # Currency times a whole number is Currency, exact to four places.
    assert sorted((t, D(str(c)), u) for t, c, u in rows(db, "q_expr_names")) == sorted(
        (g["Title"], g["Cost"] * g["Units"], g["Units"] + 1) for g in goods)
    # A column of a view is reachable by its name.
    assert run(db, 'SELECT "Goods.Kind" FROM q_names WHERE ID = 1')[1] == [("kitchen",)]


def test_names_that_are_no_columns_are_parameters(db):
    for view, parameter in [("q_prompt", "Which title"), ("q_typo", "Goods.Titel")]:
        for sql in ('SELECT * FROM "%s"', 'SELECT count(*) FROM "%s"'):
            with pytest.raises(access.Error) as raised:
                run(db, sql % view)
            assert 'Stored query "%s" has parameters (%s)' % (view, parameter) in str(raised.value)
    # Joined on a column it names, a view with parameters says why it
    # cannot run, not that the column is missing.
    with pytest.raises(access.Error) as raised:
        run(db, "SELECT k.Label FROM q_prompt AS p INNER JOIN Kinds AS k ON p.ID = k.Kind")
    assert 'Stored query "q_prompt" has parameters' in str(raised.value)


def test_yes_no_is_minus_one_inside_expressions(db):
    goods = table(db, "Goods")
    flag = {g["ID"]: -1 if g["Active"] else 0 for g in goods}
    assert sorted(r[0] for r in rows(db, "q_yn_minus1")) == sorted(i for i, f in flag.items() if f == -1)
    assert rows(db, "q_yn_agg") == [(sum(flag.values()), max(flag.values()), min(flag.values()))]
    assert rows(db, "q_yn_agg") == [(-4, 0, -1)]
    # Yes first; the column selected as it stands keeps its values.
    expected = sorted(goods, key=lambda g: (flag[g["ID"]], g["ID"]))
    assert rows(db, "q_yn_order") == [(g["ID"], g["Active"]) for g in expected]


def test_and_or_not_xor_are_bitwise_on_numbers(db):
    goods = [g for g in table(db, "Goods") if g["ID"] <= 3]
    expected = [(g["ID"], g["Units"] & 6, g["Units"] | 1, ~g["Units"], g["Units"] ^ 3) for g in goods]
    assert sorted(rows(db, "q_bitwise")) == sorted(expected)
    assert (7 & 6, ~7) == (6, -8)


def test_operators_and_functions(db):
    goods = table(db, "Goods")
    # "+" joins two texts; Null when either is Null.
    assert sorted(rows(db, "q_text_plus"), key=repr) == sorted(
        ((g["ID"], None if g["Kind"] is None else g["Title"] + "-" + g["Kind"]) for g in goods), key=repr)
    # Division by zero fails naming the query.
    with pytest.raises(access.Error) as raised:
        rows(db, "q_div_zero")
    assert 'Stored query "q_div_zero"' in str(raised.value) and "Division by zero" in str(raised.value)
    assert sorted(rows(db, "q_left_right")) == sorted(
        (g["ID"], g["Title"][:2], g["Title"][-2:]) for g in goods)
    assert sorted(r[0] for r in rows(db, "q_isnull")) == sorted(g["ID"] for g in goods if g["Memo"] is None)

    def switch(units):
        return "many" if units > 5 else "some" if units > 0 else "none"
    assert sorted(rows(db, "q_switch")) == sorted((g["ID"], switch(g["Units"]), "b") for g in goods)


def test_stdev_and_var_are_stable(db):
    values = [r["V"] for r in table(db, "Nums")]
    mean = sum(values) / len(values)
    var = sum((v - mean) ** 2 for v in values) / (len(values) - 1)
    ((sd, vr),) = rows(db, "q_stdev")
    assert vr == pytest.approx(var) and var == 1.0
    assert sd == pytest.approx(var ** 0.5)


def test_dates_are_dates(db):
    goods = [g for g in table(db, "Goods") if g["Made"] is not None]
    one = datetime.timedelta(days=1)
    # Computed dates reach Python as the Date/Time columns do.
    assert sorted(rows(db, "q_date_plus")) == sorted((g["ID"], g["Made"] + one, g["Made"] - 30 * one) for g in goods)
    assert sorted(r[0] for r in run(db, "SELECT NextDay FROM q_date_plus")[1]) == sorted(g["Made"] + one for g in goods)
    assert sorted(r[0] for r in rows(db, "q_date_where")) == sorted(
        g["ID"] for g in goods if g["Made"] + one > datetime.datetime(2000, 1, 1))
    march = datetime.datetime(2000, 3, 1)
    got = dict(rows(db, "q_date_diff"))
    for g in goods:
        assert got[g["ID"]] == pytest.approx((march - g["Made"]) / one)
    # Access's general date text: the time only when it is not midnight.
    assert sorted(r[0] for r in rows(db, "q_date_text")) == ["made 2/29/2000 12:30:00 PM", "made 3/1/1999"]


def test_currency_is_exact(db):
    goods = table(db, "Goods")
    expected = [(g["ID"], g["Cost"] * 3, (g["Cost"] / 3).quantize(D("0.0001"), decimal.ROUND_HALF_EVEN))
                for g in goods]
    got = rows(db, "q_cur_arith")
    # Exact Decimals, as the Currency columns of the tables give them.
    assert all(type(v) is D for r in got for v in r[1:])
    assert sorted(got) == sorted(expected)
    assert sum(r[1] for r in got) == sum(e[1] for e in expected)
    names, one_column = run(db, "SELECT Third FROM q_cur_arith")
    assert names == ["Third"] and sorted(r[0] for r in one_column) == sorted(e[2] for e in expected)
    # The view column has the type code of a Currency column.
    codes = {}
    for sql in ("SELECT Cost FROM Goods", "SELECT Triple FROM q_cur_arith"):
        cursor = db.cursor()
        cursor.execute(sql)
        codes[sql] = cursor.description[0][1]
    assert len(set(codes.values())) == 1, codes
    # An expression over it in SQL given to execute keeps SQLite's types.
    assert sorted(r[0] for r in run(db, "SELECT Triple * 2 FROM q_cur_arith")[1]) == pytest.approx(
        sorted(float(e[1] * 2) for e in expected))


def single(x):
    """x rounded to a Single (a 32-bit float), as Access keeps a Single."""
    return struct.unpack("f", struct.pack("f", x))[0]


def test_northwind_currency_views_are_exact():
    c = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    try:
        cent = D("0.0001")
        # CCur([UnitPrice]*[Quantity]*(1-[Discount])/100)*100; Discount is a
        # Single, so 1 - Discount is a Single (rounded to one) and the
        # product goes through a double before CCur rounds it.
        extended = {}
        for order, product, price, quantity, discount in run(
                c, 'SELECT OrderID, ProductID, UnitPrice, Quantity, Discount FROM "Order Details"')[1]:
            scaled = D(float(price) * quantity * single(1 - float(discount)) / 100 * 10000).quantize(
                D(1), decimal.ROUND_HALF_EVEN)
            extended[(order, product)] = (scaled * cent * 100).quantize(cent)
        subtotals = {}
        for (order, _), amount in extended.items():
            subtotals[order] = subtotals.get(order, D(0)) + amount
        got = run(c, 'SELECT * FROM "Order Subtotals"')[1]
        assert all(type(t) is D for _, t in got)
        assert dict(got) == subtotals and dict(got)[10250] == D("1552.6")
        invoices = run(c, "SELECT ProductID, ExtendedPrice, OrderID FROM Invoices")[1]
        assert invoices and all(type(e) is D and e == extended[(o, p)] for p, e, o in invoices)
    finally:
        c.close()


@pytest.fixture
def collation(db):
    if not has_access_collation(db):
        pytest.skip("the ACCESS collation is not registered")


def test_text_compares_as_access_compares_it(db, collation):
    goods = table(db, "Goods")
    kinds = table(db, "Kinds")
    groups = {}
    for g in goods:
        k = None if g["Kind"] is None else key(g["Kind"])
        groups[k] = groups.get(k, 0) + 1
    got = rows(db, "q_group_kind")
    assert sorted(((None if k is None else key(k), n) for k, n in got), key=repr) == sorted(groups.items(), key=repr)
    assert sorted(key(r[0]) for r in rows(db, "q_distinct_title")) == sorted({key(g["Title"]) for g in goods})
    assert sorted(r[0] for r in rows(db, "q_in_text")) == sorted(
        g["ID"] for g in goods if key(g["Title"]) in ("pear", "zest"))
    assert rows(db, "q_minmax_text") == [("Zest", "álamo")]
    assert sorted(r[0] for r in rows(db, "q_between_text")) == [1, 2, 3, 4, 7]
    # Accents after the plain letter, case ignored; ties by ID.
    assert [r[0] for r in rows(db, "q_order_title")] == [
        "álamo", "eclair", "Éclair", "pear", "Pear", "PEAR", "quince", "Zest"]
    # A join on a text key and its sums: 1.10-like Currency sums exactly.
    label = {key(k["Kind"]): k["Label"] for k in kinds}
    assert sorted(rows(db, "q_view_join"), key=repr) == sorted(
        ((k, n, label[key(k)]) for k, n in got if k is not None and key(k) in label), key=repr)
    sums = {}
    for g in goods:
        if g["Kind"] is not None:
            sums[key(g["Kind"])] = sums.get(key(g["Kind"]), D(0)) + g["Cost"]
    assert [(key(k), t) for k, t in rows(db, "q_cur_sum")] == [
        (k, t) for k, t in sums.items() if t == D("7.7")]
    joined = {g["ID"] for g in goods if g["Kind"] is not None and key(g["Kind"]) in label}
    assert sorted(r[0] for r in rows(db, "q_names")) == sorted(joined)
    assert len(rows(db, "q_distinctrow")) == len(joined)


def with_expressions(tmp_path, replacements, source="jet4-queries.mdb"):
    """A copy of jet4-queries.mdb (or another file of its stored queries)
    whose stored queries hold other expressions: each one's UTF-16 text
    (stored uncompressed) replaced by a text of the same length, so the
    rows keep their sizes."""
    data = (DATA / source).read_bytes()
    for old, new in replacements:
        assert len(old) == len(new)
        assert data.count(old.encode("utf-16-le")) == 1, old
        data = data.replace(old.encode("utf-16-le"), new.encode("utf-16-le"))
    target = tmp_path / "queries.mdb"
    target.write_bytes(data)
    return target


def test_instr_in_a_view_ignores_case_and_counts_accents(tmp_path, collation):
    # q_left_right selects ID, Left(Title, 2) AS L2, Right(Title, 2) AS R2.
    path = with_expressions(tmp_path, [("Left(Goods.Title,2)", 'InStr( Title, "E" )'),
                                       ("Right(Goods.Title,2)", 'InStr( Title, "éC" )')])
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        def instr(text, find):
            return next((i + 1 for i in range(len(text)) if key(text[i:i + len(find)]) == key(find)), 0)
        goods = table(c, "Goods")
        got = sorted(rows(c, "q_left_right"))
        assert got == sorted((g["ID"], instr(g["Title"], "E"), instr(g["Title"], "éC")) for g in goods)
        # Case ignored (pear, Zest), accents counting (Éclair has no "E",
        # eclair no "éc"): a comparison by code units finds other places.
        by_id = {r[0]: r[1:] for r in got}
        assert [by_id[g["ID"]] for g in goods if g["Title"] in ("pear", "Éclair", "eclair", "Zest", "álamo")] == [
            (2, 0), (0, 1), (1, 0), (2, 0), (0, 0)]
        assert sorted(got) != sorted((g["ID"], g["Title"].find("E") + 1, g["Title"].find("éC") + 1) for g in goods)
    finally:
        c.close()


@pytest.mark.parametrize("name, view, columns", [
    # Plain columns of tables (dates, UnitPrice, Freight) and a computed one.
    ("jet3-northwind.mdb", "Invoices", {"OrderDate": "Orders.OrderDate", "ShippedDate": "Orders.ShippedDate",
                                        "UnitPrice": '"Order Details".UnitPrice', "Freight": "Orders.Freight",
                                        "ExtendedPrice": "Orders.Freight"}),
    # A plain column of a view whose column is computed.
    ("jet3-northwind.mdb", "Summary of Sales by Quarter", {"ShippedDate": "Orders.ShippedDate",
                                                           "Subtotal": "Orders.Freight"}),
    ("jet4-queries.mdb", "q_date_plus", {"NextDay": "Goods.Made", "Back": "Goods.Made"}),
    ("jet4-queries.mdb", "q_cur_arith", {"Triple": "Goods.Cost", "Third": "Goods.Cost"}),
])
def test_view_columns_reach_python_as_the_tables_columns_of_their_type(name, view, columns):
    """Currency and Date/Time columns of a view, plain or computed, have the
    type code and the Python type of a table's Currency and Date/Time
    column."""
    c = access.connect(Database=str(DATA / name), ReadOnly=True)
    try:
        cursor = c.cursor()
        cursor.execute('SELECT * FROM "%s"' % view)
        names = [d[0] for d in cursor.description]
        codes = {d[0]: d[1] for d in cursor.description}
        got = cursor.fetchall()
        assert got
        for column, model in columns.items():
            source, field = model.rsplit(".", 1)
            cursor.execute("SELECT %s FROM %s WHERE %s IS NOT NULL LIMIT 1" % (field, source, field))
            (value,) = cursor.fetchone()
            assert codes[column] == cursor.description[0][1], (view, column)
            values = [r[names.index(column)] for r in got if r[names.index(column)] is not None]
            assert values and all(type(v) is type(value) for v in values), (view, column)
    finally:
        c.close()


# The queries q2_* of jet4-queries2.mdb (the same tables, made by another
# Access engine): each answer computed here from the tables by Access's
# rules.

@pytest.fixture(scope="module")
def db2():
    c = access.connect(Database=str(DATA / "jet4-queries2.mdb"), ReadOnly=True)
    yield c
    c.close()


def general_date(value):
    """Access's general date text, as "&" and Like see a date."""
    text = "%d/%d/%d" % (value.month, value.day, value.year)
    if value.time() != datetime.time(0):
        text += " " + value.strftime("%I:%M:%S %p").lstrip("0")
    return text


def test_union_leaves_out_rows_equal_as_access_compares_text(db2):
    goods, kinds = table(db2, "Goods"), table(db2, "Kinds")
    spellings = [g["Kind"] for g in goods] + [k["Kind"] for k in kinds]
    got = [r[0] for r in rows(db2, "q2_union_kinds")]
    # Bakery and bakery, Kitchen and kitchen are one row each; Null once.
    assert sorted(map(repr, (None if k is None else key(k) for k in got))) == sorted(
        map(repr, {None if k is None else key(k) for k in spellings}))
    assert len(got) == 5 and set(got) <= set(spellings)


def test_northwind_union_leaves_out_a_supplier_that_differs_by_case(tmp_path):
    path = tmp_path / "northwind.mdb"
    shutil.copyfile(DATA / "jet3-northwind.mdb", path)
    c = access.connect(Database=str(path))
    try:
        view = '"Customers and Suppliers by City"'
        (before,) = run(c, "SELECT count(*) FROM " + view)[1][0]
        cursor = c.cursor()
        cursor.executemany("INSERT INTO Suppliers (CompanyName, ContactName, City) VALUES (?, ?, ?)",
                           [("Acme X", "Bob", "Paris"), ("ACME x", "bob", "paris")])
        c.commit()
        got = run(c, "SELECT City, CompanyName, ContactName, Relationship FROM %s "
                     "WHERE lower(CompanyName) = 'acme x'" % view)[1]
        assert len(got) == 1 and got[0] in [("Paris", "Acme X", "Bob", "Suppliers"),
                                            ("paris", "ACME x", "bob", "Suppliers")]
        assert run(c, "SELECT count(*) FROM " + view)[1] == [(before + 1,)]
    finally:
        c.close()


def test_variances_leave_out_null_and_are_null_over_too_few_values(db2):
    ratios = [g["Ratio"] for g in table(db2, "Goods") if g["Ratio"] is not None]
    assert len(ratios) < len(table(db2, "Goods"))
    mean = sum(ratios) / len(ratios)
    var = sum((r - mean) ** 2 for r in ratios) / (len(ratios) - 1)
    ((vr, sd, n),) = rows(db2, "q2_var_null")
    assert n == len(ratios) and vr == pytest.approx(var) and sd == pytest.approx(var ** 0.5)
    # Over Nulls only: Null, not 0.
    assert rows(db2, "q2_var_all_null") == [(None, None)]


def test_like_matches_a_date_through_its_general_date_text(db2):
    goods = table(db2, "Goods")
    expected = sorted(g["ID"] for g in goods if g["Made"] is not None and general_date(g["Made"]).endswith("/2000"))
    # ID 5 is of 2000 too, but its text ends with its time.
    assert expected == [4, 8]
    assert general_date(datetime.datetime(2004, 1, 15, 10, 30)) == "1/15/2004 10:30:00 AM"
    assert sorted(r[0] for r in rows(db2, "q2_date_like")) == expected


def test_a_name_two_joined_tables_share_must_be_qualified(db2):
    for sql in ('SELECT * FROM "q2_ambiguous"', 'SELECT count(*) FROM "q2_ambiguous"'):
        with pytest.raises(access.Error) as raised:
            run(db2, sql)
        assert str(raised.value).endswith(
            'Stored query "q2_ambiguous" cannot run: The specified field \'Kind\' could refer to more than one '
            'table listed in the FROM clause of your SQL statement')


def test_int_and_fix_of_currency_are_currency(db2):
    goods = [g for g in table(db2, "Goods") if g["ID"] <= 3]
    got = rows(db2, "q2_int_cur")
    assert all(type(v) is D for r in got for v in r[1:])
    # Int rounds down, Fix towards zero.
    assert sorted(got) == sorted(
        (g["ID"], g["Cost"].to_integral_value(decimal.ROUND_FLOOR), (-g["Cost"]).to_integral_value(decimal.ROUND_DOWN))
        for g in goods)


def test_currency_arithmetic_and_sums_are_exact_in_conditions(tmp_path, db2):
    goods = table(db2, "Goods")
    # 2.1 * 3 is 6.3 exactly; as floats 6.300000000000001.
    assert 2.1 * 3 != 6.3
    assert rows(db2, "q2_cur_exact") == [(g["ID"],) for g in goods if g["Cost"] * 3 == D("6.3")] == [(1,)]
    # HAVING Sum(Cost) = 3.3 over 1.10 and 2.20 (as floats 3.3000000000000003).
    path = with_expressions(tmp_path, [("Sum(Goods.Cost) = 7.7", "Sum(Goods.Cost) = 3.3")])
    c = access.connect(Database=str(path))
    try:
        cursor = c.cursor()
        cursor.executemany("INSERT INTO Goods (ID, Title, Kind, Cost, Units, Active) VALUES (?, ?, ?, ?, 1, 0)",
                           [(9, "fig", "orchard", D("1.10")), (10, "plum", "Orchard", D("2.20"))])
        c.commit()
        assert 1.10 + 2.20 != 3.3
        got = rows(c, "q_cur_sum")
        assert [(key(k), t, type(t)) for k, t in got] == [("orchard", D("3.3"), D)]
    finally:
        c.close()


def test_an_alias_that_is_another_items_name_is_refused(db2):
    with pytest.raises(access.Error) as raised:
        rows(db2, "q2_alias_clash")
    assert 'Stored query "q2_alias_clash" cannot run: the name "Kind" is given to two columns' in str(raised.value)


@pytest.mark.parametrize("sql, shown", [
    ("SELECT value FROM JET_MONEY(x'0001')", "JET_MONEY: x'0001' is no Currency value"),
    ("SELECT value FROM JET_MONEY('')", "JET_MONEY: '' is no Currency value"),
    ("SELECT value FROM JET_MONEY(1e300)", "is no Currency value"),
    ("SELECT value FROM JET_DATETIME('')", "JET_DATETIME: '' is no date"),
    ("SELECT value FROM JET_DATETIME('2020-13-45')", "JET_DATETIME: '2020-13-45' is no date"),
    ("SELECT value FROM JET_DATETIME('not a date')", "JET_DATETIME: 'not a date' is no date"),
    ("SELECT value FROM JET_DATETIME('36526')", "JET_DATETIME: '36526' is no date"),
    ("SELECT value FROM JET_DATETIME(x'00')", "JET_DATETIME: x'00' is no date"),
    # Access's dates run from 1 January 100 to 31 December 9999.
    ("SELECT value FROM JET_DATETIME(-700000)", "JET_DATETIME: -700000 is no date"),
    ("SELECT value FROM JET_DATETIME(2958466)", "JET_DATETIME: 2958466 is no date"),
    ("SELECT value FROM JET_DATETIME('0099-12-31 00:00:00')", "is no date"),
])
def test_typed_value_tables_refuse_what_is_no_value_of_their_type(db2, sql, shown):
    with pytest.raises(access.Error) as raised:
        run(db2, sql)
    assert shown in str(raised.value)


def test_typed_value_tables_keep_values_of_their_type(db2):
    got = run(db2, "SELECT (SELECT value FROM JET_MONEY(2.1)), (SELECT value FROM JET_MONEY('12.5')), "
                   "(SELECT value FROM JET_MONEY(NULL)), (SELECT value FROM JET_DATETIME(36526.25)), "
                   "(SELECT value FROM JET_DATETIME(-657434)), (SELECT value FROM JET_DATETIME(2958465.5)), "
                   "(SELECT value FROM JET_DATETIME('2000-01-02 03:04:05'))")[1]
    assert got == [(D("2.1"), D("12.5"), None, datetime.datetime(2000, 1, 1, 6), datetime.datetime(100, 1, 1),
                    datetime.datetime(9999, 12, 31, 12), datetime.datetime(2000, 1, 2, 3, 4, 5))]
    assert [type(v) for v in got[0]][:2] == [D, D]


def test_a_view_column_that_is_no_date_or_currency_names_the_view_and_column(tmp_path):
    # q_date_plus: Made + 1 AS NextDay, Made - 30 AS Back; q_cur_arith:
    # Cost * 3 AS Triple, CCur(Cost / 3) AS Third (here a choice of a
    # Double and Currency, a Currency column, holding 9E+300: CCur itself
    # would refuse it).
    path = with_expressions(tmp_path, [("Goods.Made-30", "Made -3000000"),
                                       ("CCur(Goods.Cost/3)", "IIf(ID,9E300,Cost)")])
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        for view, column in [("q_date_plus", "Back"), ("q_cur_arith", "Third")]:
            for sql in ('SELECT * FROM "%s"' % view, 'SELECT %s FROM "%s"' % (column, view)):
                with pytest.raises(access.Error) as raised:
                    run(c, sql)
                assert 'Stored query "%s", column "%s": ' % (view, column) in str(raised.value), sql
        # The other columns still read.
        assert len(run(c, "SELECT NextDay FROM q_date_plus")[1]) == 7
    finally:
        c.close()


# The queries q3_* of jet4-queries3.mdb (the same tables again): answers
# that depend on the Access type an expression carries.
@pytest.fixture(scope="module")
def db3():
    c = access.connect(Database=str(DATA / "jet4-queries3.mdb"), ReadOnly=True)
    yield c
    c.close()


@pytest.mark.parametrize("expression", ["", "Goods.Units Mod 0", "Goods.Units \\ 0", "Goods.Units / 0",
                                        "Goods.Units Mod 0.4", "Goods.Units \\ (Goods.Units - Goods.Units)"])
def test_division_by_zero_names_the_query_for_every_operator(tmp_path, expression):
    original = "Goods.Units Mod (Goods.Units - Goods.Units)"
    replacements = [(original, expression.ljust(len(original)))] if expression else []
    c = access.connect(Database=str(with_expressions(tmp_path, replacements, "jet4-queries3.mdb")), ReadOnly=True)
    try:
        with pytest.raises(access.Error) as raised:
            rows(c, "q3_mod_zero")
    finally:
        c.close()
    assert 'Stored query "q3_mod_zero": Division by zero' in str(raised.value)


Y2K = datetime.datetime(2000, 1, 1)


@pytest.mark.parametrize("query, names, expected", [
    ("q3_iif_date_next", ["ID", "NextDay"], [(1, datetime.datetime(1999, 3, 2)), (2, None), (3, Y2K), (4, None),
                                             (5, datetime.datetime(2000, 3, 1, 12, 30)), (6, None),
                                             (8, datetime.datetime(2000, 6, 16))]),
    ("q3_iif_date_like", ["ID"], [(8,)]),
    ("q3_switch_cur", ["ID", "C"], [(1, D(0)), (2, D(0)), (3, D("0.7")), (4, D(0)), (5, D(0)), (6, D("0.05")),
                                    (7, D(0)), (8, D("4.4"))]),
    ("q3_iif_cur", ["ID", "C"], [(1, D(0)), (2, D(0)), (3, D(0)), (4, D("3.3333")), (5, D(10)), (6, D(0)),
                                 (7, D("5.55")), (8, D("4.4"))]),
    ("q3_max_iif_text", ["MX", "MN"], [("Zest", "Éclair")]),
    ("q3_date_vs_text", ["ID"], [(4,), (5,), (8,)]),
    ("q3_cur_minus", ["ID", "Net"], [(3, D("0.65"))]),
])
def test_queries_whose_answers_depend_on_a_values_type(db3, query, names, expected):
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
        got_names, got = run(db3, sql)
        assert got_names == names
        assert sorted(got, key=repr) == expected
        assert [[type(v) for v in r] for r in sorted(got, key=repr)] == [[type(v) for v in r] for r in expected]


# Each rule that depends on a value's Access type, crossed with the ways a
# value reaches it: a column, IIf, Switch, Choose, Nz and a nested
# expression, in the stored queries of jet4-queries3.mdb with their texts
# replaced. Each case: the query, [(its stored text, the text put there)],
# and the answer worked out from the rows of Goods by Access's rules.
ONE_DAY = datetime.timedelta(days=1)
NEXT_DAY = "IIf(Goods.Active, Goods.Made, Null) + 1"
DATE_LIKE = 'IIf(Goods.Active, Goods.Made, Null) Like "*/2000"'
MAX_TEXT = "Max(IIf(Goods.Active, Goods.Title, Null))"
MIN_TEXT = "Min(IIf(Goods.Active, Goods.Title, Null))"
SWITCH_CUR = "Switch(Goods.Units > 5, Goods.Cost, True, 0)"


def dated(choose, then):
    """(ID, then(the date chosen, or None)) for the rows with a date."""
    return lambda goods: [(g["ID"], then(choose(g))) for g in goods if g["Made"] is not None]


def ids(test):
    return lambda goods: [(g["ID"],) for g in goods if test(g)]


def active_made(g):
    return g["Made"] if g["Active"] else None


def made(g):
    return g["Made"]


def next_day(d):
    return None if d is None else d + ONE_DAY


def date_text(d):
    return "" if d is None else general_date(d)


def cur(choose):
    return lambda goods: [(g["ID"], D(choose(g))) for g in goods]


def made_as_text_2000(choose):
    return ids(lambda g: choose(g) is not None and general_date(choose(g)).endswith("/2000"))


def made_is(test):
    return ids(lambda g: g["Made"] is not None and test(g["Made"]))


TYPE_RULES = [
    # Date arithmetic: a date plus 1 is the next day.
    ("date+1/column", "q3_iif_date_next", [(NEXT_DAY, "Goods.Made + 1")], dated(made, next_day)),
    ("date+1/iif", "q3_iif_date_next", [], dated(active_made, next_day)),
    ("date+1/switch", "q3_iif_date_next", [(NEXT_DAY, "Switch(Goods.Active, Goods.Made) + 1")],
     dated(active_made, next_day)),
    ("date+1/choose", "q3_iif_date_next", [(NEXT_DAY, "Choose(1, Goods.Made, Null) + 1")], dated(made, next_day)),
    # Nz's first argument Null gives way to the date (a choice of a date and
    # a number, Nz(Goods.Made, 0), keeps each row's value: see below).
    ("date+1/nz", "q3_iif_date_next", [(NEXT_DAY, "Nz(Null, Goods.Made) + 1")], dated(made, next_day)),
    ("date+1/nested", "q3_iif_date_next", [(NEXT_DAY, "IIf(True, Goods.Made + 1, Null) + 1")],
     dated(made, lambda d: d + 2 * ONE_DAY)),
    # "&" joins a date's general date text.
    ("date&/column", "q3_iif_date_next", [(NEXT_DAY, 'Goods.Made & ""')], dated(made, date_text)),
    ("date&/iif", "q3_iif_date_next", [(NEXT_DAY, 'IIf(Goods.Active, Goods.Made, Null)&""')],
     dated(active_made, date_text)),
    ("date&/switch", "q3_iif_date_next", [(NEXT_DAY, 'Switch(Goods.Active, Goods.Made) & ""')],
     dated(active_made, date_text)),
    ("date&/choose", "q3_iif_date_next", [(NEXT_DAY, 'Choose(1, Goods.Made, Null) & ""')], dated(made, date_text)),
    ("date&/nested", "q3_iif_date_next", [(NEXT_DAY, 'IIf(True, Goods.Made + 1, 0) & ""')],
     dated(made, lambda d: date_text(d + ONE_DAY))),
    # Like matches a date's general date text.
    ("dateLike/column", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made Like "*/2000"')], made_as_text_2000(made)),
    ("dateLike/iif", "q3_iif_date_like", [], made_as_text_2000(active_made)),
    ("dateLike/switch", "q3_iif_date_like", [(DATE_LIKE, 'Switch(Goods.Active, Goods.Made) Like "*/2000"')],
     made_as_text_2000(active_made)),
    ("dateLike/choose", "q3_iif_date_like", [(DATE_LIKE, 'Choose(1, Goods.Made, Null) Like "*/2000"')],
     made_as_text_2000(made)),
    ("dateLike/nz", "q3_iif_date_like", [(DATE_LIKE, 'Nz(IIf(Goods.Active,Goods.Made,0)) Like "*/2000"')],
     made_as_text_2000(active_made)),
    # Max and Min of text in Access's text order (case ignored, accents
    # after the plain letter).
    ("textMax/column", "q3_max_iif_text", [(MAX_TEXT, "Max(Goods.Title)"), (MIN_TEXT, "Min(Goods.Title)")],
     lambda goods: [("Zest", "álamo")]),
    ("textMax/iif", "q3_max_iif_text", [], lambda goods: [("Zest", "Éclair")]),
    ("textMax/switch", "q3_max_iif_text", [(MAX_TEXT, "Max(Switch(Goods.Active, Goods.Title))"),
                                           (MIN_TEXT, "Min(Switch(Goods.Active, Goods.Title))")],
     lambda goods: [("Zest", "Éclair")]),
    ("textMax/choose", "q3_max_iif_text", [(MAX_TEXT, "Max(Choose(2, Null, Goods.Title))"),
                                           (MIN_TEXT, "Min(Choose(2, Null, Goods.Title))")],
     lambda goods: [("Zest", "álamo")]),
    ("textMax/nz", "q3_max_iif_text", [(MAX_TEXT, "Max(Nz(Goods.Title, 0))"), (MIN_TEXT, "Min(Nz(Goods.Title, 0))")],
     lambda goods: [("Zest", "álamo")]),
    ("textMax/nested", "q3_max_iif_text", [(MAX_TEXT, "Max(IIf(1,Nz(Goods.Title,Null),Null))"),
                                           (MIN_TEXT, "Min(IIf(1,Nz(Goods.Title,Null),Null))")],
     lambda goods: [("Zest", "álamo")]),
    # Currency keeps its type (Decimal, every row) and four exact places;
    # "+" and "-" of Currency and a Double are Currency.
    ("currency/column", "q3_switch_cur", [(SWITCH_CUR, "Goods.Cost - 0.05")], cur(lambda g: g["Cost"] - D("0.05"))),
    ("currency/iif", "q3_switch_cur", [(SWITCH_CUR, "IIf(Goods.Units > 5, Goods.Cost, 0)")],
     cur(lambda g: g["Cost"] if g["Units"] > 5 else 0)),
    ("currency/switch", "q3_switch_cur", [], cur(lambda g: g["Cost"] if g["Units"] > 5 else 0)),
    ("currency/choose", "q3_switch_cur", [(SWITCH_CUR, "Choose(2, 0, Goods.Cost)")], cur(lambda g: g["Cost"])),
    ("currency/nz", "q3_switch_cur", [(SWITCH_CUR, "Nz(IIf(Goods.Units>5, Goods.Cost, Null), 0)")],
     cur(lambda g: g["Cost"] if g["Units"] > 5 else 0)),
    ("currency/nested", "q3_switch_cur", [(SWITCH_CUR, "IIf(Goods.Units > 5, Goods.Cost - 0.05, 0)")],
     cur(lambda g: g["Cost"] - D("0.05") if g["Units"] > 5 else 0)),
    ("currencyExact/column", "q3_iif_date_like", [(DATE_LIKE, "Goods.Cost - 0.05 = 0.65")],
     ids(lambda g: g["Cost"] - D("0.05") == D("0.65"))),
    ("currencyExact/iif", "q3_iif_date_like", [(DATE_LIKE, "IIf(Goods.Active, Goods.Cost, 0) - 0.05 = 0.65")],
     ids(lambda g: g["Active"] and g["Cost"] - D("0.05") == D("0.65"))),
    ("currencyExact/switch", "q3_iif_date_like", [(DATE_LIKE, "Switch(True, Goods.Cost) - 0.05 = 0.65")],
     ids(lambda g: g["Cost"] - D("0.05") == D("0.65"))),
    ("currencyExact/choose", "q3_iif_date_like", [(DATE_LIKE, "Choose(1, Goods.Cost) - 0.05 = 0.65")],
     ids(lambda g: g["Cost"] - D("0.05") == D("0.65"))),
    ("currencyExact/nz", "q3_iif_date_like", [(DATE_LIKE, "Nz(Goods.Cost, 0) - 0.05 = 0.65")],
     ids(lambda g: g["Cost"] - D("0.05") == D("0.65"))),
    ("currencyExact/nested", "q3_iif_date_like", [(DATE_LIKE, "Goods.Cost + 0.1 - 0.05 = 0.75")],
     ids(lambda g: g["Cost"] + D("0.1") - D("0.05") == D("0.75"))),
    # A text literal met by a date is the date CDate reads in it.
    ("literal/column", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made >= "1/1/2000"')], made_is(lambda d: d >= Y2K)),
    ("literal/left", "q3_iif_date_like", [(DATE_LIKE, '"1/1/2000" <= Goods.Made')], made_is(lambda d: d >= Y2K)),
    ("literal/iif", "q3_iif_date_like", [(DATE_LIKE, 'IIf(Goods.Active, Goods.Made, Null) >= "1/1/2000"')],
     ids(lambda g: g["Active"] and g["Made"] is not None and g["Made"] >= Y2K)),
    ("literal/switch", "q3_iif_date_like", [(DATE_LIKE, 'Switch(Goods.Active, Goods.Made) < "1/1/2000"')],
     ids(lambda g: g["Active"] and g["Made"] is not None and g["Made"] < Y2K)),
    ("literal/choose", "q3_iif_date_like", [(DATE_LIKE, 'Choose(1, Goods.Made) = "2/29/2000 12:30 PM"')],
     made_is(lambda d: d == datetime.datetime(2000, 2, 29, 12, 30))),
    ("literal/nz", "q3_iif_date_like", [(DATE_LIKE, 'Nz(Goods.Made, 0) <> "12/31/1999"')],
     ids(lambda g: g["Made"] != datetime.datetime(1999, 12, 31))),
    ("literal/nested", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made + 1 > "12/31/1999"')],
     made_is(lambda d: d + ONE_DAY > datetime.datetime(1999, 12, 31))),
    ("literal/between", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made Between "1/1/2000" And "3/1/2000"')],
     made_is(lambda d: Y2K <= d <= datetime.datetime(2000, 3, 1))),
    ("literal/notBetween", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made Not Between "1/1/2000" And "1/1/2099"')],
     made_is(lambda d: not Y2K <= d <= datetime.datetime(2099, 1, 1))),
    ("literal/in", "q3_iif_date_like", [(DATE_LIKE, 'Goods.Made In ("1/1/2000", "2000-06-15")')],
     made_is(lambda d: d in (Y2K, datetime.datetime(2000, 6, 15)))),
]


@pytest.mark.parametrize("query, replacements, expected", [
    pytest.param(query, replacements, expected, id=name) for name, query, replacements, expected in TYPE_RULES])
def test_rules_of_a_type_hold_for_every_way_a_value_reaches_them(tmp_path, db3, query, replacements, expected):
    answers_with_expressions(tmp_path, db3, "jet4-queries3.mdb", query, replacements, expected)


def answers_with_expressions(tmp_path, db, source, query, replacements, expected):
    """The query of a copy of source (open as db) with its texts replaced
    answers expected(the rows of Goods), with the names and the Python
    types of its columns, as a view and through a query over it."""
    padded = [(old, new.ljust(len(old))) for old, new in replacements]
    c = access.connect(Database=str(with_expressions(tmp_path, padded, source)), ReadOnly=True)
    try:
        want = sorted(expected(table(db, "Goods")), key=repr)
        names = run(db, 'SELECT * FROM "%s"' % query)[0]
        for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
            got_names, got = run(c, sql)
            assert got_names == names, sql
            got = sorted(got, key=repr)
            assert got == want, sql
            # The same Python types: a date a datetime, Currency a Decimal.
            assert [[type(v) for v in r] for r in got] == [[type(v) for v in r] for r in want], sql
    finally:
        c.close()


@pytest.mark.parametrize("query, old, new, message", [
    # A text that is no date, met by a date, is Access's type mismatch
    # (13/1/2000 too, as CDate reads no such date).
    ("q3_date_vs_text", 'Goods.Made >= "1/1/2000"', 'Goods.Made >= "soon"',
     'Stored query "q3_date_vs_text" cannot run: Data type mismatch in criteria expression'),
    ("q3_date_vs_text", 'Goods.Made >= "1/1/2000"', 'Goods.Made = "13/1/2000"',
     'Stored query "q3_date_vs_text" cannot run: Data type mismatch in criteria expression'),
    ("q3_iif_date_like", DATE_LIKE, 'Goods.Made Between "1/1/2000" And "x"',
     'Stored query "q3_iif_date_like" cannot run: Data type mismatch in criteria expression'),
    # Currency results beyond Currency's range (922,337,203,685,477.5807).
    ("q3_switch_cur", SWITCH_CUR, "Goods.Cost + 922337203685477",
     'Stored query "q3_switch_cur": Overflow'),
    ("q3_switch_cur", SWITCH_CUR, "Goods.Cost * -922337203685477",
     'Stored query "q3_switch_cur": Overflow'),
])
def test_a_value_that_is_no_value_of_its_type_names_the_query(tmp_path, query, old, new, message):
    path = with_expressions(tmp_path, [(old, new.ljust(len(old)))], "jet4-queries3.mdb")
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        with pytest.raises(access.Error) as raised:
            rows(c, query)
        assert message in str(raised.value)
    finally:
        c.close()


@pytest.mark.parametrize("expression, expected", [
    # Int rounds down, Fix towards zero; each keeps its argument's type.
    ("Int(Goods.Ratio)", lambda g: None if g["Ratio"] is None else float(math.floor(g["Ratio"]))),
    ("Fix(-Goods.Ratio)", lambda g: None if g["Ratio"] is None else float(math.trunc(-g["Ratio"]))),
    ("Int(-Goods.Cost)", lambda g: (-g["Cost"]).to_integral_value(decimal.ROUND_FLOOR)),
    ("Fix(Goods.Units / 2)", lambda g: float(math.trunc(g["Units"] / 2))),
    ("Int(Goods.Units)", lambda g: g["Units"]),
])
def test_int_and_fix_in_a_stored_query_keep_their_arguments_type(tmp_path, db3, expression, expected):
    path = with_expressions(tmp_path, [(SWITCH_CUR, expression.ljust(len(SWITCH_CUR)))], "jet4-queries3.mdb")
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        want = sorted((g["ID"], expected(g)) for g in table(db3, "Goods"))
        got = sorted(rows(c, "q3_switch_cur"))
        assert got == want
        assert [type(v) for _, v in got] == [type(v) for _, v in want]
    finally:
        c.close()


@pytest.mark.parametrize("inner, outer, expected", [
    ("#1/1/99#", "IIf(1,N,Null)", datetime.datetime(1999, 1, 1)),
    ("#1/1/99#", "IIf(1,N,N)+1", datetime.datetime(1999, 1, 2)),
    ("#1/1/99#", 'IIf(1,N,0)&""', "1/1/1999"),
    ("CCur(2)", "IIf(1,N,0)-0.5", D("1.5")),
    # A choice of a date and a number: the value the row chose, a date as
    # its date text.
    ("#1/1/99#", "IIf(1,N,0)+1", "1999-01-02 00:00:00"),
    ("12", "Nz(N,Now())+1", 13),
    # The inner view's date or number where text is taken is its text; a
    # numeric text met by its number is the number.
    ("#1/1/99#", "Left(N, 3)", "1/1"),
    ("#1/1/99#", 'Nz(N, "x")', "1/1/1999"),
    ("#1/1/99#", 'N Like "1/*"', -1),
    ("12", "Trim(N)", "12"),
    ("12.5", 'IIf(1,N,"")', "12.5"),
    ("12", 'N = "12"', -1),
    ("12", 'N+1 < "9"', 0),
])
def test_a_view_over_a_view_keeps_the_type_of_the_inner_views_column(tmp_path, inner, outer, expected):
    # q_view_join reads q_group_kind.N (Count(*) of each Kind), made a date
    # or a Currency value here, through a choice of its own.
    path = with_expressions(tmp_path, [("Count(*)", inner.ljust(8)), ("q_group_kind.N", outer.ljust(14))])
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        for sql in ("SELECT * FROM q_view_join", "SELECT * FROM (SELECT * FROM q_view_join)"):
            got = [r[1] for r in run(c, sql)[1]]
            assert got and all(type(v) is type(expected) and v == expected for v in got), sql
    finally:
        c.close()


# An error of a row's value inside a view names the query, whatever raises
# it: a library function, date arithmetic, a conversion, an operator.
@pytest.mark.parametrize("expression, message", [
    ('DateAdd("yyyy", 9000, Goods.Made)', "10999-3-1 is not a valid date"),
    ("Goods.Made + 3000000", "is not a valid date number"),
    ('CDate("no date" & Goods.ID)', 'Invalid arguments for function "CDate"'),
    ("Goods.Units ^ 5000", "Overflow"),
    ("DateValue(Goods.Title)", "is not a valid date"),
    ('Asc(Mid(Goods.Title, 99))', 'Invalid arguments for function "Asc"'),
])
def test_value_errors_in_a_view_name_the_query(tmp_path, expression, message):
    original = 'DateAdd("yyyy", 9000, Goods.Made)'
    path = with_expressions(tmp_path, [(original, expression.ljust(len(original)))], "jet4-queries4.mdb")
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        for sql in ('SELECT * FROM "q4_dateadd_far"', 'SELECT * FROM (SELECT * FROM "q4_dateadd_far") ORDER BY 1'):
            with pytest.raises(access.Error) as raised:
                run(c, sql)
            assert str(raised.value).startswith('Stored query "q4_dateadd_far": ') and message in str(raised.value)
    finally:
        c.close()


# The queries q4_* of jet4-queries4.mdb (the tables again, with a row 9 of
# Nulls): a value meeting a type it does not have, converted as Access
# converts it. Their answers are Access's.
@pytest.fixture(scope="module")
def db4():
    c = access.connect(Database=str(DATA / "jet4-queries4.mdb"), ReadOnly=True)
    yield c
    c.close()


MADE_TEXT = {1: "3/1/1999", 2: "3/31/1999 8:00:00 AM", 3: "12/31/1999", 4: "1/1/2000", 5: "2/29/2000 12:30:00 PM",
             6: "7/4/1998", 8: "6/15/2000"}


@pytest.mark.parametrize("query, names, expected", [
    ("q4_nz_date_text", ["ID", "M", "T"],
     [(i, MADE_TEXT.get(i, "none"), "Made: " + MADE_TEXT.get(i, "none")) for i in range(1, 10)]),
    ("q4_expr_vs_numtext", ["ID"], [(3,), (4,), (5,), (8,)]),
    ("q4_date_text_fn", ["ID", "L", "U"],
     [(i, MADE_TEXT[i][:3], MADE_TEXT[i]) if i in MADE_TEXT else (i, None, None) for i in range(1, 10)]),
    ("q4_mixed_maxmin", ["MX", "MN"], [("9", "")]),
    # Nz without a second argument: the value's text, a zero-length text
    # for Null.
    ("q4_nz_one_arg", ["ID", "C", "D"],
     [(i, c, MADE_TEXT.get(i, "")) for i, c in enumerate(
         ["2.1", "1.2", "0.7", "3.3333", "10", "0.05", "5.55", "4.4", ""], 1)]),
    ("q4_text_fn_num", ["ID", "T", "L"], [(1, "5", 3), (2, "-2", 4), (3, "12", 4), (4, "0", 1), (5, "3", 1),
                                          (6, "7", 4), (7, "1", None), (8, "9", 4), (9, "40", 4)]),
    ("q4_exp_literal", ["ID", "R", "Q"], [(1, 30.0, 0.375), (4, 40.0, 0.5), (5, 80.0, 1.0), (8, 65.0, 0.8125),
                                          (9, 250.0, 3.125)]),
])
def test_values_meeting_a_type_they_do_not_have_convert_as_in_access(db4, query, names, expected):
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
        got_names, got = run(db4, sql)
        assert got_names == names, sql
        assert sorted(got, key=repr) == sorted(expected, key=repr), sql
        assert [[type(v) for v in r] for r in sorted(got, key=repr)] == [
            [type(v) for v in r] for r in sorted(expected, key=repr)], sql


def test_a_choice_of_text_and_numbers_orders_as_text(db4):
    for sql in ('SELECT * FROM "q4_mixed_order"', 'SELECT * FROM (SELECT * FROM "q4_mixed_order")'):
        names, got = run(db4, sql)
        assert names == ["U"]
        assert got == [("",), ("0",), ("1",), ("12",), ("3",), ("40",), ("5",), ("7",), ("9",)], sql


def test_a_column_beside_an_aggregate_without_group_by_is_refused(db4):
    for sql in ('SELECT * FROM "q4_nogroup"', 'SELECT count(*) FROM "q4_nogroup"', 'SELECT N FROM "q4_nogroup"'):
        with pytest.raises(access.Error) as raised:
            run(db4, sql)
        assert str(raised.value).endswith(
            'Stored query "q4_nogroup" cannot run: You tried to execute a query that does not include the specified '
            "expression 'Kind' as part of an aggregate function"), sql


# Each conversion (a date to its text, a numeric text to its number, a
# number to its text) crossed with the places a value meets it ("&", Like,
# a comparison, Max and Min, a text function, a choice's column) and the
# ways the value comes (a column, an expression, IIf, Switch, Choose, Nz;
# a view over a view above), in the queries of jet4-queries4.mdb with their
# texts replaced. Each case: the query, [(its stored text, the text put
# there)], and the answer worked out from the rows of Goods by Access's
# rules.
MADE_T = '"Made: " & Nz(Goods.Made, "none")'
WHERE4 = 'Year(Goods.Made) = "2000" Or Goods.Units + 0 = "12"'
MAX4 = 'Max(IIf(Goods.Units < 0, "", Goods.Units))'
MIN4 = 'Min(IIf(Goods.Units < 0, "", Goods.Units))'


def with_m(value):
    """(ID, M, value(g)): the rows of q4_nz_date_text with its T replaced."""
    return lambda goods: [(g["ID"], MADE_TEXT.get(g["ID"], "none"), value(g)) for g in goods]


def text_of(made, then=lambda t: t, null=None):
    return lambda g: null if g[made] is None else then(general_date(g[made]))


def number_text(x):
    """Access's text of a number: 2.0 is '2'."""
    if x is None:
        return None
    if isinstance(x, D):
        x = float(x)
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def where4(test):
    return lambda goods: [(g["ID"],) for g in goods if test(g)]


CONVERSIONS = [
    # A date where text is taken: its general date text.
    ("date/&/column", "q4_nz_date_text", [(MADE_T, 'Goods.Made & ""')], with_m(text_of("Made", null=""))),
    ("date/&/expression", "q4_nz_date_text", [(MADE_T, '(Goods.Made + 1) & ""')],
     with_m(lambda g: "" if g["Made"] is None else general_date(g["Made"] + ONE_DAY))),
    ("date/&/nz", "q4_nz_date_text", [(MADE_T, 'Nz(Goods.Made, "-") & "!"')],
     with_m(lambda g: (MADE_TEXT.get(g["ID"], "-")) + "!")),
    ("date/column/choose", "q4_nz_date_text", [(MADE_T, 'Choose(1, Goods.Made, "x")')], with_m(text_of("Made"))),
    ("date/column/switch", "q4_nz_date_text", [(MADE_T, 'Switch(True,Goods.Made,1,"x")')],
     with_m(text_of("Made"))),
    ("date/textfn/column", "q4_nz_date_text", [(MADE_T, "Mid(Goods.Made, 3, 4)")],
     with_m(text_of("Made", lambda t: t[2:6]))),
    ("date/textfn/expression", "q4_nz_date_text", [(MADE_T, "Len(Goods.Made + 0.5)")],
     with_m(lambda g: None if g["Made"] is None else len(general_date(g["Made"] + ONE_DAY / 2)))),
    ("date/textfn/nz", "q4_nz_date_text", [(MADE_T, 'Right(Nz(Goods.Made, ""), 4)')],
     with_m(text_of("Made", lambda t: t[-4:], ""))),
    ("date/textfn/iif", "q4_nz_date_text", [(MADE_T, "InStr(IIf(1,Goods.Made,0),\"/9\")")],
     with_m(lambda g: None if g["Made"] is None else general_date(g["Made"]).find("/9") + 1)),
    ("date/like/column", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Made Like "3/*"')],
     where4(lambda g: g["ID"] in (1, 2))),
    ("date/like/nz", "q4_expr_vs_numtext", [(WHERE4, 'Nz(Goods.Made, Goods.Title) Like "[3P]*"')],
     where4(lambda g: g["ID"] in (1, 2, 7))),
    ("date/comparison/nz", "q4_expr_vs_numtext", [(WHERE4, 'Nz(Goods.Made, Goods.Title) = "3/1/1999"')],
     where4(lambda g: g["ID"] == 1)),
    ("date/maxmin/nz", "q4_mixed_maxmin", [(MAX4, "Max(Nz(Goods.Made, Goods.Title))"),
                                           (MIN4, "Min(Nz(Goods.Made, Goods.Title))")],
     lambda goods: [("PEAR", "1/1/2000")]),
    # A numeric text met by a number: the number.
    ("numtext/comparison/column", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Units = "12"')],
     where4(lambda g: g["Units"] == 12)),
    ("numtext/comparison/expression", "q4_expr_vs_numtext", [(WHERE4, 'Len(Goods.Title) = "4"')],
     where4(lambda g: len(g["Title"]) == 4)),
    ("numtext/comparison/currency", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Cost + 0 = "0.7"')],
     where4(lambda g: g["Cost"] == D("0.7"))),
    ("numtext/comparison/iif", "q4_expr_vs_numtext", [(WHERE4, 'IIf(Goods.Active, Goods.Units, 0) = "12"')],
     where4(lambda g: g["Active"] and g["Units"] == 12)),
    ("numtext/comparison/nz", "q4_expr_vs_numtext", [(WHERE4, 'Nz(Goods.Cost, 0) = "0"')],
     where4(lambda g: g["Cost"] is None)),
    ("numtext/between/expression", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Units * 1 Between "3" And "9"')],
     where4(lambda g: 3 <= g["Units"] <= 9)),
    ("numtext/in/column", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Units In ("3", "40")')],
     where4(lambda g: g["Units"] in (3, 40))),
    ("numtext/comparison/textexpression", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Units + 0 = Mid("x12", 2)')],
     where4(lambda g: g["Units"] == 12)),
    # A number where text is taken: its text.
    ("number/textfn/column", "q4_nz_date_text", [(MADE_T, "UCase(Goods.Cost)")],
     with_m(lambda g: number_text(g["Cost"]))),
    ("number/textfn/expression", "q4_nz_date_text", [(MADE_T, "Len(Goods.Units * 2)")],
     with_m(lambda g: len(str(g["Units"] * 2)))),
    ("number/textfn/nz", "q4_nz_date_text", [(MADE_T, "Trim(Nz(Goods.Ratio, 0))")],
     with_m(lambda g: number_text(g["Ratio"] if g["Ratio"] is not None else 0))),
    ("number/textfn/val", "q4_nz_date_text", [(MADE_T, "Val(Goods.Units)")], with_m(lambda g: g["Units"])),
    ("number/&/column", "q4_nz_date_text", [(MADE_T, 'Goods.Ratio & ""')],
     with_m(lambda g: number_text(g["Ratio"]) or "")),
    ("number/column/nz", "q4_nz_date_text", [(MADE_T, 'Nz(Goods.Cost, "none")')],
     with_m(lambda g: number_text(g["Cost"]) or "none")),
    ("number/like/column", "q4_expr_vs_numtext", [(WHERE4, 'Goods.Units Like "1*"')],
     where4(lambda g: str(g["Units"]).startswith("1"))),
    ("number/maxmin/nz", "q4_mixed_maxmin", [(MAX4, 'Max(Nz(Goods.Cost, ""))'), (MIN4, 'Min(Nz(Goods.Cost, ""))')],
     lambda goods: [("5.55", "")]),
    # A choice of a date and a number: each row the value it chose.
    ("dateornumber/column/nz", "q4_nz_date_text", [(MADE_T, "Nz(Goods.Units, Goods.Made)")],
     with_m(lambda g: g["Units"])),
    ("dateornumber/+/nz", "q4_nz_date_text", [(MADE_T, "Nz(Goods.Made, Goods.Ratio) + 1")],
     with_m(lambda g: str(g["Made"] + ONE_DAY) if g["Made"] is not None
            else None if g["Ratio"] is None else g["Ratio"] + 1)),
    ("dateornumber/+/iif", "q4_nz_date_text", [(MADE_T, "IIf(Goods.ID<5,Goods.Made,1.5)-1")],
     with_m(lambda g: (str(g["Made"] - ONE_DAY) if g["Made"] is not None else None) if g["ID"] < 5 else 0.5)),
    ("dateornumber/&/switch", "q4_nz_date_text", [(MADE_T, 'Switch(True,Goods.Made) & ""')],
     with_m(text_of("Made", null=""))),
]


@pytest.mark.parametrize("query, replacements, expected", [
    pytest.param(query, replacements, expected, id=name) for name, query, replacements, expected in CONVERSIONS])
def test_a_value_meeting_a_type_converts_wherever_it_comes_from(tmp_path, db4, query, replacements, expected):
    answers_with_expressions(tmp_path, db4, "jet4-queries4.mdb", query, replacements, expected)


@pytest.mark.parametrize("new, message", [
    # A text that is no number met by a number: a literal when the query is
    # translated, another text when its row is read.
    ('Goods.Units = "abc"', 'Stored query "q4_expr_vs_numtext" cannot run: Data type mismatch in criteria expression'),
    ('Year(Goods.Made) = "soon"',
     'Stored query "q4_expr_vs_numtext" cannot run: Data type mismatch in criteria expression'),
    ("Goods.Units = Goods.Title", 'Stored query "q4_expr_vs_numtext": Data type mismatch in criteria expression'),
])
def test_a_text_that_is_no_number_met_by_a_number_is_a_type_mismatch(tmp_path, new, message):
    path = with_expressions(tmp_path, [(WHERE4, new.ljust(len(WHERE4)))], "jet4-queries4.mdb")
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        with pytest.raises(access.Error) as raised:
            rows(c, "q4_expr_vs_numtext")
        assert message in str(raised.value)
    finally:
        c.close()


# The queries q5_* of jet4-queries5.mdb (Goods, Kinds and Nums again, with
# Parts and Visits): numbers and times written as text as Access writes
# them, numeric text read as Access reads it, and the grouping, union and
# overflow rules. Their answers are Access's (VBA's rules, US locale).
@pytest.fixture(scope="module")
def db5():
    c = access.connect(Database=str(DATA / "jet4-queries5.mdb"), ReadOnly=True)
    yield c
    c.close()


def q5_answers(c, query, names, expected, types=None):
    """The view answers the rows expected (in any order; floats to 15
    digits), with these names and Python types, as a view and through a
    query over it; types: the DB-API type of each column, where given."""
    def same(a, b):
        if isinstance(a, float) and isinstance(b, float):
            return a == pytest.approx(b, rel=1e-14)
        return a == b and type(a) is type(b)
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
        cursor = c.cursor()
        cursor.execute(sql)
        got = sorted(cursor.fetchall(), key=lambda r: repr(r[0]))
        assert [d[0] for d in cursor.description] == names, sql
        want = sorted(expected, key=lambda r: repr(r[0]))
        assert len(got) == len(want), (sql, got)
        for g, w in zip(got, want):
            assert len(g) == len(w) and all(same(a, b) for a, b in zip(g, w)), (sql, got)
        for d, t in zip(cursor.description, types or []):
            assert t is None or d[1] == t, (sql, d)


def connect_with(tmp_path, replacements, source):
    """A read-only connection to a copy of the file whose queries hold
    other texts: [(a stored text, the text put there, padded with blanks
    to the stored text's length)]."""
    return access.connect(Database=str(with_expressions(
        tmp_path, [(old, new.ljust(len(old))) for old, new in replacements], source)), ReadOnly=True)


def q5_with(tmp_path, replacements):
    """A copy of jet4-queries5.mdb whose queries hold other texts: [(a
    stored text, the text put there)]."""
    return connect_with(tmp_path, replacements, "jet4-queries5.mdb")


# Parts.Stocked: Yes, No, Yes, No, Yes.
STOCKED = {1: True, 2: False, 3: True, 4: False, 5: True}


@pytest.mark.parametrize("new, value", [
    ((), lambda yes: (2, "-1", "-1") if yes else (1, "0", "0")),
    # Any text function, and "&", CStr and a choice with a text: '-1', '0'.
    (('InStr(Stocked,"1")', "CStr(Parts.Stocked)", "Mid(Parts.Stocked,2)"),
     lambda yes: (2, "-1", "1") if yes else (0, "0", "")),
    (('Parts.Stocked & ""', 'IIf(1,Stocked,"x")', "Right(Not Stocked,1)"),
     lambda yes: ("-1", "-1", "0") if yes else ("0", "0", "1")),
])
def test_text_functions_take_a_yes_no_as_its_text(tmp_path, db5, new, value):
    old = ("Len(Parts.Stocked)", "Trim(Parts.Stocked)", "UCase(Parts.Stocked)")
    c = q5_with(tmp_path, zip(old, new)) if new else db5
    try:
        q5_answers(c, "q5_yesno_text", ["ID", "L", "T", "U"], [(i,) + value(yes) for i, yes in STOCKED.items()],
                   [access.NUMBER, access.NUMBER, access.STRING, access.STRING] if not new else None)
    finally:
        if c is not db5:
            c.close()


# Parts.Size: Doubles 1E+16, 0.000012, 2.5E-06, 123456789012.5, -1E-07.
SIZE = {1: 1e16, 2: 0.000012, 3: 2.5e-06, 4: 123456789012.5, 5: -1e-07}


@pytest.mark.parametrize("new", [None, "Parts.Size / 1E-300", "1.7E+308 + 1.7E+308", "-Size * 1E+300"])
def test_a_double_beyond_its_range_is_an_overflow_naming_the_query(tmp_path, db5, new):
    c = q5_with(tmp_path, [("Parts.Size * 1E+300", new)]) if new else db5
    try:
        for sql in ('SELECT * FROM "q5_overflow"', 'SELECT Big FROM (SELECT * FROM "q5_overflow") ORDER BY 1'):
            with pytest.raises(access.Error) as raised:
                run(c, sql)
            assert str(raised.value).endswith('Stored query "q5_overflow": Overflow'), sql
    finally:
        if c is not db5:
            c.close()


def test_a_double_within_its_range_is_no_overflow(tmp_path):
    c = q5_with(tmp_path, [("Parts.Size * 1E+300", "Parts.Size * 1E+290")])
    try:
        q5_answers(c, "q5_overflow", ["ID", "Big"], [(i, s * 1e290) for i, s in SIZE.items()],
                   [access.NUMBER, access.NUMBER])
    finally:
        c.close()


MISMATCH = "Data type mismatch in criteria expression"


# A text met by a number is read as Access's CDbl reads it (US locale):
# the text, and the number it reads as (None: a type mismatch).
NUMERIC_TEXT = [(" 3", 3), ("05", 5), ("1e3", 1000), ("7.50", 7.5), ("-2", -2), ("$10", 10), ("1,000", 1000),
                ("-$2", -2), (" 3 ", 3), (".5", 0.5), ("0x10", None), ("x3", None), ("%11", None), ("&11", None),
                ("", None), ("&H10", None), ("&O17", None), ("inf", None), ("1e999", None), ("1,", None),
                ("$", None), ("1e", None)]


def test_a_text_met_by_a_number_reads_as_cdbl_reads_it(db5):
    for text, value in NUMERIC_TEXT:
        if value is None:
            with pytest.raises(access.Error, match=MISMATCH):
                run(db5, "SELECT JET_NUMBER('%s', '')" % text)
        else:
            assert run(db5, "SELECT JET_NUMBER('%s', '')" % text)[1] == [(value,)], text


@pytest.mark.parametrize("new, expected", [
    (None, []),
    ('Parts.Units = "$18"', [(1,)]),
    ('Parts.Units = " 2,6 "', [(2,)]),
    ('Parts.Units = "3.2e1"', [(5,)]),
    ('Units = Mid("x$-7",2)', [(4,)]),
    ('Parts.Units = "0x1A"', 'Stored query "q5_dollar_text" cannot run: ' + MISMATCH),
    ('Parts.Units = "&H1A"', 'Stored query "q5_dollar_text" cannot run: ' + MISMATCH),
    ('Units = Mid("xx1A",2)', 'Stored query "q5_dollar_text": ' + MISMATCH),
    ('Units = Mid("x%11",2)', 'Stored query "q5_dollar_text": ' + MISMATCH),
])
def test_a_numeric_text_in_a_view_reads_as_cdbl_reads_it(tmp_path, db5, new, expected):
    c = q5_with(tmp_path, [("Parts.Units * 1 = \"$20\"", new)]) if new else db5
    try:
        if isinstance(expected, str):
            for sql in ('SELECT * FROM "q5_dollar_text"', 'SELECT * FROM (SELECT * FROM "q5_dollar_text")'):
                with pytest.raises(access.Error) as raised:
                    run(c, sql)
                assert str(raised.value).endswith(expected), sql
        else:
            q5_answers(c, "q5_dollar_text", ["ID"], expected, [access.NUMBER])
    finally:
        if c is not db5:
            c.close()


def test_a_hexadecimal_text_met_by_a_number_is_a_type_mismatch(db5):
    for sql in ('SELECT * FROM "q5_hex_text"', 'SELECT count(*) FROM "q5_hex_text"'):
        with pytest.raises(access.Error) as raised:
            run(db5, sql)
        assert str(raised.value).endswith('Stored query "q5_hex_text" cannot run: ' + MISMATCH), sql


# Parts.Opens (times of day on 12/30/1899) and Parts.Stamp (dates with
# milliseconds) as General Date text: the time alone on day 0, whole
# seconds rounded to the nearest (a half up), never ISO text.
TIME_TEXT = [(1, "12:00:00 AM", "4/5/2003 6:07:08 AM", "4/5/", "4/5/2003 6:07:09 AM"),
             (2, "7:45:00 AM", "4/5/2003 6:20:59 PM", "4/5/", "4/5/2003 6:21:00 PM"),
             (3, "12:00:00 PM", "1/1/2001", "1/1/", "1/1/2001 12:00:01 AM"),
             (4, "11:59:59 PM", "10/10/2010 10:10:10 AM", "10/1", "10/10/2010 10:10:10 AM"),
             (5, "", "", None, "")]


@pytest.mark.parametrize("new, expected", [
    ((), TIME_TEXT),
    (('Opens Like "12*"', "Mid(Parts.Stamp, 9)"),
     [(i, None if o == "" else -1 if o.startswith("12") else 0, s, s[8:] if s else None, r)
      for i, o, s, _, r in TIME_TEXT]),
])
def test_times_and_fractions_of_a_second_as_general_date_text(tmp_path, db5, new, expected):
    c = q5_with(tmp_path, zip(('Parts.Opens & ""', "Left(Parts.Stamp, 4)"), new)) if new else db5
    try:
        q5_answers(c, "q5_time_text", ["ID", "O", "S", "L", "R"], expected,
                   [access.NUMBER, None, access.STRING, access.STRING, access.STRING])
    finally:
        if c is not db5:
            c.close()


@pytest.mark.parametrize("date, text", [
    ("2000-01-01 10:30:00.6", "1/1/2000 10:30:01 AM"), ("2000-01-01 10:30:00.4", "1/1/2000 10:30:00 AM"),
    ("2000-01-01 10:30:00.5", "1/1/2000 10:30:01 AM"), ("2000-01-01 23:59:59.5", "1/2/2000"),
    ("1899-12-30 00:00:00", "12:00:00 AM"), ("1899-12-30 00:00:00.25", "12:00:00 AM"),
    ("1899-12-30 13:05:00", "1:05:00 PM"), ("1899-12-31 00:00:00", "12/31/1899"),
])
def test_general_date_text_rounds_to_the_second(db5, date, text):
    assert run(db5, "SELECT JET_TEXT('%s')" % date)[1] == [(text,)]


# A Double met as text, as Access writes it: up to 15 significant digits,
# fixed notation for 1E-04 <= |x| < 1E+15, else a mantissa and E+dd/E-dd.
SIZE_TEXT = {1: "1E+16", 2: "1.2E-05", 3: "2.5E-06", 4: "123456789012.5", 5: "-1E-07"}


@pytest.mark.parametrize("new, value", [
    ((), lambda t: (t, len(t))),
    (("CStr(Size)", 'InStr(Size,"E")'), lambda t: (t, t.find("E") + 1)),
    (("Str(Size)", 'Size Like "*-*"'), lambda t: (t if t[0] == "-" else " " + t, -1 if "-" in t else 0)),
    (('IIf(1,Size,"")', "Mid(Size,2)"), lambda t: (t, t[1:])),
    (('Nz(Size,"x")', "Right(Size*2,3)"), None),
])
def test_a_double_as_text_is_written_as_access_writes_it(tmp_path, db5, new, value):
    c = q5_with(tmp_path, zip(('Parts.Size & ""', "Len(Parts.Size)"), new)) if new else db5
    try:
        if value is None:
            doubled = {1: "+16", 2: "-05", 3: "-06", 4: "025", 5: "-07"}
            expected = [(i, SIZE_TEXT[i], doubled[i]) for i in SIZE_TEXT]
        else:
            expected = [(i,) + value(t) for i, t in SIZE_TEXT.items()]
        q5_answers(c, "q5_double_text", ["ID", "T", "L"], expected, [access.NUMBER, access.STRING, None])
    finally:
        if c is not db5:
            c.close()


# A Single met as text: up to 7 significant digits. Parts.Grams of rows 1
# and 3 (the rows q5_single_text finds): 0.3 and 1/3 as Singles.
@pytest.mark.parametrize("new, expected", [
    ((), [(1, "0.3", 3), (3, "0.3333333", 9)]),
    # A Single with a literal of 16 bits stays a Single; with a Long
    # (Units: 18, 0) it is a Double.
    (('Grams * 2 & ""', "Len(Grams*Units)"), [(1, "0.6", 16), (3, "0.6666667", 1)]),
    (("CStr(Grams+1)", 'InStr(Grams,"3")'), [(1, "1.3", 3), (3, "1.333333", 3)]),
    (("Str(Grams)", "Len(Nz(Grams,0))"), [(1, " 0.3", 3), (3, " 0.3333333", 9)]),
])
def test_a_single_as_text_has_seven_digits(tmp_path, db5, new, expected):
    c = q5_with(tmp_path, zip(('Parts.Grams & ""', "Len(Parts.Grams)"), new)) if new else db5
    try:
        q5_answers(c, "q5_single_text", ["ID", "T", "L"], expected, [access.NUMBER, None, None])
    finally:
        if c is not db5:
            c.close()


# A choice of a date and a number (IIf(Active, Made, Ratio)) met by "*",
# "/", a comparison with a number or Int: a date is its date number.
CHOSEN = "IIf(Goods.Active, Goods.Made, Goods.Ratio)"


def date_number(value):
    return (value - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def chosen(g):
    value = g["Made"] if g["Active"] else g["Ratio"]
    return date_number(value) if isinstance(value, datetime.datetime) else value


@pytest.mark.parametrize("item, where, expected", [
    (None, None, lambda g: chosen(g) * 2 if chosen(g) is not None and chosen(g) > 36500 else ()),
    ("%s / 4" % CHOSEN, "%s < 36600" % CHOSEN,
     lambda g: chosen(g) / 4 if chosen(g) is not None and chosen(g) < 36600 else ()),
    ("Int(IIf(Goods.Active,Goods.Made,Goods.Ratio))", "Goods.Made * 1 >= 36525",
     lambda g: (date_number(g["Made"].replace(hour=0, minute=0)) if g["Active"] else float(math.floor(g["Ratio"])))
     if g["Made"] is not None and date_number(g["Made"]) >= 36525 else ()),
    ("Goods.Made / 2", "Goods.Made <= 36525",
     lambda g: date_number(g["Made"]) / 2 if g["Made"] is not None and date_number(g["Made"]) <= 36525 else ()),
])
def test_a_date_met_by_a_number_is_its_date_number(tmp_path, db5, item, where, expected):
    replacements = [(CHOSEN + " * 2", item), (CHOSEN + " > 36500", where)]
    c = q5_with(tmp_path, [r for r in replacements if r[1]]) if item else db5
    try:
        rows5 = [(g["ID"], expected(g)) for g in table(db5, "Goods")]
        q5_answers(c, "q5_date_or_number", ["ID", "M"], [r for r in rows5 if r[1] != ()],
                   [access.NUMBER, access.NUMBER if item is None else None])
    finally:
        if c is not db5:
            c.close()


# A field neither grouped nor inside an aggregate, in the ORDER BY or the
# HAVING of a query that groups, is refused as in the select list.
@pytest.mark.parametrize("query, field", [("q5_order_nongroup", "Title"), ("q5_having_nongroup", "Units")])
def test_a_field_neither_grouped_nor_aggregated_in_order_by_or_having_is_refused(db5, query, field):
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT count(*) FROM "%s"' % query, 'SELECT N FROM "%s"' % query):
        with pytest.raises(access.Error) as raised:
            run(db5, sql)
        assert str(raised.value).endswith(
            'Stored query "%s" cannot run: You tried to execute a query that does not include the specified '
            "expression '%s' as part of an aggregate function" % (query, field)), sql


@pytest.mark.parametrize("query, old, new, expected", [
    # Grouped fields and aggregates may order and filter the groups.
    ("q5_order_nongroup", "Goods.Title", "Kind", [(None, 1), ("bakery", 2), ("garden", 2), ("kitchen", 3),
                                                  ("other", 1)]),
    ("q5_order_nongroup", "Goods.Title", "Count(*)", [(None, 1), ("bakery", 2), ("garden", 2), ("kitchen", 3),
                                                      ("other", 1)]),
    ("q5_having_nongroup", "Parts.Units > 0", "Count(*) > 2", [(True, 3)]),
    ("q5_having_nongroup", "Parts.Units > 0", "Not Stocked", [(False, 2)]),
    ("q5_having_nongroup", "Parts.Units > 0", "Sum(Units) > 20", [(True, 3)]),
])
def test_grouped_fields_and_aggregates_order_and_filter_groups(tmp_path, query, old, new, expected):
    c = q5_with(tmp_path, [(old, new)])
    try:
        names = ["Kind", "N"] if query == "q5_order_nongroup" else ["Stocked", "N"]
        q5_answers(c, query, names, expected)
    finally:
        c.close()


# A UNION of a Text column and a Date column is a Text column: the texts
# as stored (a text that looks like a date too), each date its general
# date text.
TAGS = ["2019-07-01", "crate", "2001-02-03 04:05:06", None, "12/25/2005"]


@pytest.mark.parametrize("replacements, expected", [
    ([], TAGS + ["8/9/2004", "8/9/2004 3:30:00 PM"]),
    ([("SELECT Visits.Seen FROM Visits", "SELECT Seen+1 FROM Visits")], TAGS + ["8/10/2004", "8/10/2004 3:30:00 PM"]),
    # The dates in the first part: the column is still Text.
    ([("SELECT Parts.Tag AS V FROM Parts", "SELECT Seen AS V FROM Visits"),
      ("SELECT Visits.Seen FROM Visits", "SELECT Tag FROM Parts")], TAGS + ["8/9/2004", "8/9/2004 3:30:00 PM"]),
])
def test_a_union_of_text_and_dates_is_text(tmp_path, db5, replacements, expected):
    c = q5_with(tmp_path, replacements) if replacements else db5
    try:
        q5_answers(c, "q5_union_text_date", ["V"], [(v,) for v in expected], [access.STRING])
        for sql in ('SELECT * FROM "q5_union_text_date"', 'SELECT V FROM (SELECT * FROM "q5_union_text_date")'):
            assert all(type(v) in (str, type(None)) for (v,) in run(c, sql)[1]), sql
    finally:
        if c is not db5:
            c.close()


# The queries q6_* of jet4-queries6.mdb (Marks, Pupils, Clubs and Rooms):
# a value keeps its Access type through Nz, Abs, arithmetic and views, a
# union of text and numbers is text, and a Double never becomes infinity.
# Their answers are Access's (VBA's Variant rules, US locale).
@pytest.fixture(scope="module")
def db6():
    c = access.connect(Database=str(DATA / "jet4-queries6.mdb"), ReadOnly=True)
    yield c
    c.close()


def q6_with(tmp_path, replacements):
    """A copy of jet4-queries6.mdb whose queries hold other texts."""
    return connect_with(tmp_path, replacements, "jet4-queries6.mdb")


def q6_rows(c, db, query, names, expected, types=None):
    """q5_answers of the query in db, or in a copy whose texts are
    replaced; expected: the rows made from each row of Marks (None: no
    row)."""
    marks = table(db, "Marks")
    want = [r for r in (expected(m) for m in marks) if r is not None]
    q5_answers(c, query, names, want, types)


@pytest.mark.parametrize("query, replacements, names, expected", [
    # Nz of a Single is the Single itself, and a Single times a whole
    # literal stays a Single: never the value its 7-digit text reads as.
    ("q6_nz_single", [], ["ID", "M", "A"], lambda m: (m["ID"], m["Mark"], m["Mark"])),
    ("q6_nz_single", [("Nz(Marks.Mark) * 1", "Nz(Marks.Share)*1")], ["ID", "M", "A"],
     lambda m: (m["ID"], m["Share"], m["Mark"])),
    # Nz of a Double is the Double: equal to it in every row it has one.
    ("q6_nz_double", [], ["ID"], lambda m: (m["ID"],) if m["Avg"] is not None else None),
    ("q6_nz_double", [("Nz(Marks.Avg) = Marks.Avg", "Nz(Avg)*3 = Avg*3")], ["ID"],
     lambda m: (m["ID"],) if m["Avg"] is not None else None),
    ("q6_nz_double", [("Nz(Marks.Avg) = Marks.Avg", "Nz(Marks.Mark)=Marks.Mark")], ["ID"],
     lambda m: (m["ID"],) if m["Mark"] is not None else None),
])
def test_nz_of_a_number_is_the_number_itself(tmp_path, db6, query, replacements, names, expected):
    c = q6_with(tmp_path, replacements) if replacements else db6
    try:
        # Both queries read only the rows whose Mark is not Null.
        q6_rows(c, db6, query, names,
                lambda m: expected(m) if query == "q6_nz_double" or m["Mark"] is not None else None,
                [access.NUMBER] * len(names))
    finally:
        if c is not db6:
            c.close()


CODES = ["3", "-1", "art", "chess", None]


@pytest.mark.parametrize("replacements, expected", [
    # Each value once: the Long 3 and -1 are the texts '3' and '-1'.
    ([], CODES + ["12", "40", "7"]),
    ([("SELECT Rooms.Seats FROM Rooms", "SELECT Marks.Mark FROM Marks")],
     CODES + ["0.1", "1.677722E+07", "1234567", "0.3333333", "-2.75"]),
    ([("SELECT Rooms.Seats FROM Rooms", "SELECT Avg FROM Marks")],
     CODES + ["0.3", "0.333333333333333", "123456789.123457", "-42.125", "0"]),
    ([("SELECT Rooms.Seats FROM Rooms", "SELECT Boarder FROM Pupils")], CODES + ["0"]),
    # A part whose columns share a name.
    ([("SELECT Clubs.Code AS V FROM Clubs", "SELECT Code AS V,Code FROM Clubs"),
      ("SELECT Rooms.Seats FROM Rooms", "SELECT Seats,Seats FROM Rooms")], CODES + ["12", "40", "7"]),
])
def test_a_union_of_text_and_numbers_is_text(tmp_path, db6, replacements, expected):
    c = q6_with(tmp_path, replacements) if replacements else db6
    try:
        width = 2 if len(replacements) == 2 else 1
        names = ["V", "Code"] if width == 2 else ["V"]
        q5_answers(c, "q6_union_text_number", names, [(v,) * width for v in expected], [access.STRING] * width)
        # Ordered as text: every value is a text.
        ordered = [v for v, *_ in run(c, 'SELECT * FROM "q6_union_text_number" ORDER BY 1')[1]]
        assert ordered == [None] + sorted(v for v in expected if v is not None)
    finally:
        if c is not db6:
            c.close()


def currency_text(value):
    return format(value.normalize(), "f") if value is not None else None


@pytest.mark.parametrize("replacements, expected", [
    # Currency as its text; the texts as stored.
    ([("SELECT Visits.Seen FROM Visits", "SELECT Goods.Cost FROM Goods")],
     lambda db5: [(t,) for t in TAGS] + [(currency_text(g["Cost"]),) for g in table(db5, "Goods")]),
    # Dates of a part whose columns share a name: their general date text.
    ([("SELECT Parts.Tag AS V FROM Parts", "SELECT Tag AS V,Tag FROM Parts"),
      ("SELECT Visits.Seen FROM Visits", "SELECT Seen,Seen FROM Visits")],
     lambda db5: [(t, t) for t in TAGS + ["8/9/2004", "8/9/2004 3:30:00 PM"]]),
])
def test_a_union_of_text_and_currency_or_dates_is_text(tmp_path, db5, replacements, expected):
    c = q5_with(tmp_path, replacements)
    try:
        want = expected(db5)
        names = ["V", "Tag"] if len(want[0]) == 2 else ["V"]
        q5_answers(c, "q5_union_text_date", names, want, [access.STRING] * len(names))
        for sql in ('SELECT * FROM "q5_union_text_date"', 'SELECT * FROM (SELECT * FROM "q5_union_text_date")'):
            assert all(type(v) in (str, type(None)) for r in run(c, sql)[1] for v in r), sql
    finally:
        c.close()


@pytest.mark.parametrize("new", [None, "Avg(Marks.Huge)", "Exp(Marks.Huge)"])
def test_sum_avg_and_exp_beyond_a_doubles_range_are_an_overflow_naming_the_query(tmp_path, db6, new):
    c = q6_with(tmp_path, [("Sum(Marks.Huge)", new)]) if new else db6
    try:
        for sql in ('SELECT * FROM "q6_sum_overflow"', 'SELECT S FROM (SELECT * FROM "q6_sum_overflow") ORDER BY 1'):
            with pytest.raises(access.Error) as raised:
                run(c, sql)
            assert str(raised.value).endswith('Stored query "q6_sum_overflow": Overflow'), sql
    finally:
        if c is not db6:
            c.close()


def test_a_sum_within_a_doubles_range_is_no_overflow(tmp_path, db6):
    c = q6_with(tmp_path, [("Sum(Marks.Huge)", "Sum(Marks.Avg)")])
    try:
        total = math.fsum(m["Avg"] for m in table(db6, "Marks") if m["Avg"] is not None)
        q5_answers(c, "q6_sum_overflow", ["S"], [(total,)], [access.NUMBER])
    finally:
        c.close()


# Pupils.Points: Longs 3, 2147483647, 2000, 2148, -3000, Null, 0.
@pytest.mark.parametrize("new, expected", [
    # A product beyond a Long's range is a Double: 15 digits at most.
    (None, [(1, "3000000"), (2, "2.147483647E+15"), (3, "2000000000"), (4, "2148000000"), (5, "-3000000000"),
            (6, ""), (7, "0")]),
    ('Pupils.Points*Pupils.Points&""', [(1, "9"), (2, "4.61168601413242E+18"), (3, "4000000"), (4, "4613904"),
                                        (5, "9000000"), (6, ""), (7, "0")]),
    # As a value: a Long within a Long's range, a Double beyond it.
    ("Pupils.Points * 1000000", [(1, 3000000), (2, 2147483647e6), (3, 2000000000), (4, 2148e6), (5, -3e9),
                                 (6, None), (7, 0)]),
])
def test_a_long_result_beyond_a_longs_range_is_a_double(tmp_path, db6, new, expected):
    c = q6_with(tmp_path, [('(Pupils.Points * 1000000) & ""', new)]) if new else db6
    try:
        q5_answers(c, "q6_long_text", ["ID", "T"], expected, [access.NUMBER, access.STRING if new is None else None])
    finally:
        if c is not db6:
            c.close()


@pytest.mark.parametrize("query, replacements, expected", [
    # A Single with an Integer or a Byte is a Single, rounded to one
    # before its text.
    ("q6_single_round", [], [(1, "-0.9", "0.3"), (2, "1.677721E+07", "1.677721E+09"), (3, "1234570", "8641969"),
                             (4, "-0.6666666", "33.33334"), (5, "", ""), (6, "-4.75", "-11")]),
    # Abs keeps a Single a Single, in arithmetic too.
    ("q6_abs_single", [], [(1, "0.1"), (2, "1.677722E+07"), (3, "1234567"), (4, "0.3333333"), (5, ""),
                           (6, "2.75")]),
    ("q6_abs_single", [('Abs(Marks.Mark) & ""', 'Abs(Mark)*3&""')],
     [(1, "0.3"), (2, "5.033164E+07"), (3, "3703701"), (4, "1"), (5, ""), (6, "8.25")]),
    # A Single field read through a stored query is still a Single.
    ("q6_view_single", [], [(1, "0.2"), (2, "3.355443E+07"), (3, "2469134"), (4, "0.6666667"), (5, ""),
                            (6, "-5.5")]),
])
def test_a_single_result_is_a_single(tmp_path, db6, query, replacements, expected):
    c = q6_with(tmp_path, replacements) if replacements else db6
    try:
        names = ["ID", "D", "P"] if query == "q6_single_round" else ["ID", "T"]
        q5_answers(c, query, names, expected, [access.NUMBER] + [access.STRING] * (len(names) - 1))
    finally:
        if c is not db6:
            c.close()


def test_a_computed_integer_read_through_a_view_makes_a_single_with_a_single(tmp_path):
    # q_view_join reads q_group_kind.N, here 3 + 1: an Integer (16 bits),
    # so a Single times it is a Single: 7 digits.
    path = with_expressions(tmp_path, [("Count(*)", "3+1".ljust(8)), ("q_group_kind.N", 'CSng(1/3)*N&""')])
    c = access.connect(Database=str(path), ReadOnly=True)
    try:
        for sql in ("SELECT * FROM q_view_join", "SELECT * FROM (SELECT * FROM q_view_join)"):
            got = [r[1] for r in run(c, sql)[1]]
            assert got and all(v == "1.333333" for v in got), (sql, got)
    finally:
        c.close()
