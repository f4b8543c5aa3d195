"""Stored queries as views: every select and union query of the files that
keep them gives the rows its meaning gives, computed here in Python from
the base tables (never from the view's SQL); a query that cannot run (it
has parameters, or SQLite refuses it) raises an error that names it; no
view of any file answers the one Null row of a failed translation."""
import datetime
import decimal
import struct

import pytest
import unicodedata

import access
from crosscheck import DATA, readable_files


def connect(name):
    return access.connect(Database=str(DATA / name), ReadOnly=True)


def quoted(name):
    return '"%s"' % name.replace('"', '""')


def fetch(connection, sql):
    cursor = connection.cursor()
    cursor.execute(sql)
    return cursor.fetchall()


def table(connection, name):
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM " + quoted(name))
    names = [d[0] for d in cursor.description]
    return [dict(zip(names, row)) for row in cursor.fetchall()]


def views(connection):
    return [r[0] for r in fetch(connection, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name")]


def norm(value):
    """One form for a value read from a table and from a view."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, (float, decimal.Decimal)):
        return round(float(value), 2)
    if isinstance(value, (bytes, bytearray, memoryview, access.binary)):
        return bytes(value)
    if isinstance(value, datetime.datetime):
        return str(value)
    return value


def norm_rows(rows):
    return sorted((tuple(norm(v) for v in row) for row in rows), key=repr)


def ccur(x):
    """Access CCur: a Currency holds ten-thousandths; the scaled value is
    rounded half to even."""
    return round(float(x) * 10000) / 10000


def single(x):
    """x rounded to a Single (a 32-bit float), as Access keeps a Single."""
    return struct.unpack("f", struct.pack("f", x))[0]


def extended(od):
    # Discount is a Single: 1 - Discount is a Single too.
    return ccur(float(od["UnitPrice"]) * od["Quantity"] * single(1 - float(od["Discount"])) / 100) * 100


def in_1995(d):
    return d is not None and datetime.datetime(1995, 1, 1) <= d <= datetime.datetime(1995, 12, 31)


def by_key(rows, key):
    return {r[key]: r for r in rows}


def group_sum(pairs):
    sums = {}
    for key, value in pairs:
        sums[key] = sums.get(key, 0) + value
    return sums


# --- Northwind --------------------------------------------------------------------

class Northwind:
    def __init__(self, c):
        self.products = table(c, "Products")
        self.categories = by_key(table(c, "Categories"), "CategoryID")
        self.customers = by_key(table(c, "Customers"), "CustomerID")
        self.employees = by_key(table(c, "Employees"), "EmployeeID")
        self.shippers = by_key(table(c, "Shippers"), "ShipperID")
        self.suppliers = table(c, "Suppliers")
        self.orders = by_key(table(c, "Orders"), "OrderID")
        self.details = table(c, "Order Details")
        self.product = by_key(self.products, "ProductID")
        self.product_columns = list(self.products[0].keys())

    def listed(self):
        return [p for p in self.products if not p["Discontinued"]]

    def subtotals(self):
        return group_sum((od["OrderID"], extended(od)) for od in self.details)

    def product_sales_1995(self):
        return group_sum(((self.categories[self.product[od["ProductID"]]["CategoryID"]]["CategoryName"],
                           self.product[od["ProductID"]]["ProductName"]), extended(od))
                         for od in self.details if in_1995(self.orders[od["OrderID"]]["ShippedDate"]))


NORTHWIND = {
    "Alphabetical List of Products": lambda n: [
        tuple(p[k] for k in n.product_columns) + (n.categories[p["CategoryID"]]["CategoryName"],)
        for p in n.listed()],
    "Catalog": lambda n: [
        (n.categories[p["CategoryID"]]["CategoryName"], n.categories[p["CategoryID"]]["Description"],
         n.categories[p["CategoryID"]]["Picture"], p["ProductID"], p["ProductName"], p["QuantityPerUnit"],
         p["UnitPrice"]) for p in n.listed()],
    "Category Sales for 1995": lambda n: list(group_sum(
        (category, amount) for (category, _), amount in n.product_sales_1995().items()).items()),
    "Current Product List": lambda n: [(p["ProductID"], p["ProductName"]) for p in n.listed()],
    "Customers and Suppliers by City": lambda n: sorted(
        {(c["City"], c["CompanyName"], c["ContactName"], "Customers") for c in n.customers.values()}
        | {(s["City"], s["CompanyName"], s["ContactName"], "Suppliers") for s in n.suppliers}),
    "Invoices": lambda n: [
        (o["ShipName"], o["ShipAddress"], o["ShipCity"], o["ShipRegion"], o["ShipPostalCode"], o["ShipCountry"],
         o["CustomerID"], c["CompanyName"], c["Address"], c["City"], c["Region"], c["PostalCode"], c["Country"],
         e["FirstName"] + " " + e["LastName"], o["OrderID"], o["OrderDate"], o["RequiredDate"], o["ShippedDate"],
         s["CompanyName"], od["ProductID"], p["ProductName"], od["UnitPrice"], od["Quantity"], od["Discount"],
         extended(od), o["Freight"])
        for od in n.details
        for o in [n.orders[od["OrderID"]]]
        for c in [n.customers.get(o["CustomerID"])]
        for e in [n.employees.get(o["EmployeeID"])]
        for s in [n.shippers.get(o["ShipVia"])]
        for p in [n.product.get(od["ProductID"])]
        if c and e and s and p],
    "Order Details Extended": lambda n: [
        (od["OrderID"], od["ProductID"], n.product[od["ProductID"]]["ProductName"], od["UnitPrice"], od["Quantity"],
         od["Discount"], extended(od)) for od in n.details],
    "Order Subtotals": lambda n: list(n.subtotals().items()),
    "Orders Qry": lambda n: [
        tuple(o[k] for k in ("OrderID", "CustomerID", "EmployeeID", "OrderDate", "RequiredDate", "ShippedDate",
                             "ShipVia", "Freight", "ShipName", "ShipAddress", "ShipCity", "ShipRegion",
                             "ShipPostalCode", "ShipCountry"))
        + tuple(c[k] for k in ("CompanyName", "Address", "City", "Region", "PostalCode", "Country"))
        for o in n.orders.values() for c in [n.customers.get(o["CustomerID"])] if c],
    "Product Sales for 1995": lambda n: [(cat, prod, amount) for (cat, prod), amount in
                                         n.product_sales_1995().items()],
    "Products Above Average Price": lambda n: [
        (p["ProductName"], p["UnitPrice"]) for p in n.products
        if p["UnitPrice"] > sum(q["UnitPrice"] for q in n.products) / len(n.products)],
    "Products by Category": lambda n: [
        (n.categories[p["CategoryID"]]["CategoryName"], p["ProductName"], p["QuantityPerUnit"], p["UnitsInStock"],
         p["Discontinued"]) for p in n.listed()],
    # A right join from Orders; DISTINCTROW keeps each customer once.
    "Quarterly Orders": lambda n: sorted({
        tuple(c[k] for k in ("CustomerID", "CompanyName", "City", "Country")) if c else (None,) * 4
        for o in n.orders.values() if in_1995(o["OrderDate"])
        for c in [n.customers.get(o["CustomerID"])]}, key=repr),
    "Sales Totals by Amount": lambda n: [
        (total, o["OrderID"], n.customers[o["CustomerID"]]["CompanyName"], o["ShippedDate"])
        for order, total in n.subtotals().items() for o in [n.orders[order]]
        if total > 2500 and in_1995(o["ShippedDate"]) and o["CustomerID"] in n.customers],
    "Sales by Category": lambda n: [
        (cat_id, n.categories[cat_id]["CategoryName"], prod, amount) for (cat_id, prod), amount in group_sum(
            ((n.product[od["ProductID"]]["CategoryID"], n.product[od["ProductID"]]["ProductName"]), extended(od))
            for od in n.details if in_1995(n.orders[od["OrderID"]]["OrderDate"])).items()],
    "Summary of Sales by Quarter": lambda n: [
        (n.orders[order]["ShippedDate"], order, total) for order, total in n.subtotals().items()
        if n.orders[order]["ShippedDate"] is not None],
    "Summary of Sales by Year": lambda n: [
        (n.orders[order]["ShippedDate"], order, total) for order, total in n.subtotals().items()
        if n.orders[order]["ShippedDate"] is not None],
    # The ten dearest, and the products that cost as much as the tenth.
    "Ten Most Expensive Products": lambda n: [
        (p["ProductName"], p["UnitPrice"]) for p in n.products
        if p["UnitPrice"] >= sorted((q["UnitPrice"] for q in n.products), reverse=True)[9]],
}

# Queries whose order is total: the view's rows come in it.
def access_text_order(text):
    """Access's order of plain names: case ignored, accents after the
    letter they are on (Pâté chinois before Pavlova)."""
    return "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c)).casefold()


NORTHWIND_ORDER = {
    "Current Product List": lambda row: access_text_order(row[1]),
    "Products Above Average Price": lambda row: -row[1],
    "Ten Most Expensive Products": lambda row: -row[1],
}


def select_query(c):
    """SelectQuery of jet4-query.mdb and ace14-query.accdb: a DISTINCT
    left join nested in an inner join with two conditions."""
    t1, t2, t3 = (table(c, name) for name in ("Table1", "Table2", "Table3"))
    rows = set()
    for a in t1:
        for b in [x for x in t3 if x["col1"] == a["col1"]] or [None]:
            for d in t2:
                if b is not None and b["col1"] == d["col2"] and b["col1"] == d["col1"] \
                        and (d["col2"] == "foo" or d["col2"] in ("buzz", "bazz")):
                    rows.add(tuple(a.values()) + (d["col1"], d["col2"], b["col3"]))
    return list(rows)


def assets(c):
    return table(c, "Asset Items")


SAMPLE = {
    "qryComputerHardwareInOwnerOrder": lambda c: [
        tuple(a[k] for k in ("Asset No", "Owner", "Asset Category", "Make", "Model", "Cost")) for a in assets(c)
        if (a["Asset Category"] or "").lower() == "computer hardware"],
    "qryCostsSummedByOwner": lambda c: list(group_sum(
        ((a["Owner"], a["Asset Category"]), a["Cost"]) for a in assets(c)).items()),
    "qryGSTCalculations": lambda c: [
        (a["Asset No"], a["Make"], a["Model"], a["Acquired"], a["Cost"], float(a["Cost"]) / 1.22,
         float(a["Cost"]) - float(a["Cost"]) / 1.22) for a in assets(c)],
    "~sq_ffrmAssetInventory": lambda c: [tuple(a.values()) for a in assets(c)],
    "~sq_rrptAssetListingInNumberOrder": lambda c: [tuple(a.values()) for a in assets(c)],
    "~sq_rrptAssetsGroupedByOwners": lambda c: [tuple(a.values()) for a in assets(c)],
}


def flatten(rows):
    """Grouped results ((k1, k2), v) as flat rows (k1, k2, v)."""
    out = []
    for row in rows:
        if len(row) == 2 and isinstance(row[0], tuple):
            out.append(row[0] + (row[1],))
        else:
            out.append(tuple(row))
    return out


# file -> (what computes each query's rows, queries that cannot run)
FILES = {
    "jet3-northwind.mdb": ({k: (lambda c, f=f: f(Northwind(c))) for k, f in NORTHWIND.items()},
                           {"Employee Sales by Country": "parameters (Beginning Date, Ending Date)",
                            "Invoices Filter": "parameters (Forms!Orders!OrderID)",
                            "Sales by Year": "parameters (Forms!Sales by Year Dialog!BeginningDate, Forms!Sales by Year Dialog!EndingDate)"}),
    "jet4-query.mdb": ({"SelectQuery": select_query}, {"UnionQuery": "has parameters (Table1.col1, Table1.col2, Table2.col1"}),
    "ace14-query.accdb": ({"SelectQuery": select_query}, {"UnionQuery": "has parameters (Table1.col1, Table1.col2, Table2.col1"}),
    "ace12-sample.accdb": (SAMPLE, {}),
}


@pytest.mark.parametrize("name", sorted(FILES))
def test_every_stored_query_gives_the_rows_of_its_meaning(name):
    computed, failing = FILES[name]
    c = connect(name)
    try:
        assert set(views(c)) == set(computed) | set(failing)
        for query, compute in computed.items():
            got = fetch(c, "SELECT * FROM " + quoted(query))
            expected = flatten(compute(c))
            assert norm_rows(got) == norm_rows(expected), query
            assert got != [(None,)]
            if name == "jet3-northwind.mdb" and query in NORTHWIND_ORDER:
                assert got == sorted(got, key=NORTHWIND_ORDER[query]), query
        for query, why in failing.items():
            for sql in ("SELECT * FROM %s", "SELECT count(*) FROM %s"):
                with pytest.raises(access.Error) as raised:
                    fetch(c, sql % quoted(query))
                message = str(raised.value)
                assert 'Stored query "%s"' % query in message and why in message
    finally:
        c.close()


def test_no_view_answers_one_null_row():
    checked = 0
    for path in readable_files():
        c = access.connect(Database=str(path), ReadOnly=True)
        try:
            for view in views(c):
                try:
                    rows = fetch(c, "SELECT * FROM " + quoted(view))
                except access.Error as e:
                    assert 'Stored query "%s"' % view in str(e)
                    continue
                assert rows != [(None,)], (path.name, view)
                checked += 1
        finally:
            c.close()
    assert checked >= 25
