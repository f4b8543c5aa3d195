"""Stored queries answer as Access answers: the queries q6_* of
jet4-queries6.mdb (the tables Marks, Pupils, Clubs and Rooms) on dates met
by numbers in Between and In, grouping by expressions, numeric text with a
trailing sign or in parentheses, and Fix of a choice of dates and numbers;
and the queries of jet4-queries5.mdb where they show the same rules. The
answers are Access's (VBA's rules, US locale)."""
import datetime

import pytest

import access
from crosscheck import DATA
from test_stored_query_rules import MISMATCH, chosen, date_number, q5_answers, q5_with, q6_with, run, table


@pytest.fixture(scope="module")
def db6():
    c = access.connect(Database=str(DATA / "jet4-queries6.mdb"), ReadOnly=True)
    yield c
    c.close()


@pytest.fixture(scope="module")
def db5():
    c = access.connect(Database=str(DATA / "jet4-queries5.mdb"), ReadOnly=True)
    yield c
    c.close()




def refused(c, query, message):
    """The view, and queries over it, fail with the message naming the
    query."""
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT count(*) FROM "%s"' % query,
                'SELECT * FROM (SELECT * FROM "%s")' % query):
        with pytest.raises(access.Error) as raised:
            run(c, sql)
        assert str(raised.value).endswith('Stored query "%s" cannot run: %s' % (query, message)), sql


def ids(values):
    return [(i,) for i in values]


# Rooms.Opens as date numbers (12/30/1899 is day 0): 12/30/1899 00:00,
# 08:15, 12/31/1899 00:00, 06:00, 1/1/2000, 1/2/2000 12:00, Null.
OPENS = {1: 0.0, 2: 0.34375, 3: 1.0, 4: 1.25, 5: 36526.0, 6: 36527.5, 7: None}
BETWEEN, IN = "Rooms.Opens Between 0 And 1", "Rooms.Opens In (36527.5, 2.5)"


@pytest.mark.parametrize("between, in_, expected", [
    (None, None, [1, 2, 3, 6]),
    ("Opens Not Between 0 And 1", "ID = 0", [4, 5, 6]),
    ("Opens Between 0.3 And 1.3", "ID = 0", [2, 3, 4]),
    ("ID = 0", "Int(Opens) In (36526, 1)", [3, 4, 5]),
    ("ID = 0", "Opens Not In (0, 1, 36526)", [2, 4, 6]),
    # A date between dates, or in a list of dates, stays a date.
    ("ID = 0", "Opens Between #1/1/00# And 1", []),
    ("Opens >= #12/31/1899#", "Opens In (#1/1/2000#)", [3, 4, 5, 6]),
])
def test_a_date_between_or_in_numbers_is_its_date_number(tmp_path, db6, between, in_, expected):
    c = q6_with(tmp_path, [(BETWEEN, between), (IN, in_)]) if between else db6
    try:
        q5_answers(c, "q6_date_between", ["ID"], ids(expected), [access.NUMBER])
    finally:
        if c is not db6:
            c.close()


# A choice of a date and a number (IIf(Active, Made, Ratio) of Goods)
# between numbers or in a list of them: a date is its date number.
WHERE5 = "IIf(Goods.Active, Goods.Made, Goods.Ratio) > 36500"


@pytest.mark.parametrize("where, test", [
    ("IIf(Active,Made,Ratio) Between 36500 And 36600", lambda v: 36500 <= v <= 36600),
    ("IIf(Active,Made,Ratio) Not Between 0 And 36600", lambda v: not 0 <= v <= 36600),
    ("IIf(Active,Made,Ratio) In (36525, 36692, 0.5)", lambda v: v in (36525, 36692, 0.5)),
])
def test_a_choice_of_dates_and_numbers_between_or_in_numbers(tmp_path, db5, where, test):
    goods = table(db5, "Goods")
    expected = [(g["ID"], chosen(g) * 2) for g in goods if chosen(g) is not None and test(chosen(g))]
    assert expected and len(expected) < len([g for g in goods if chosen(g) is not None]), where
    c = q5_with(tmp_path, [(WHERE5, where)])
    try:
        q5_answers(c, "q5_date_or_number", ["ID", "M"], expected, [access.NUMBER, access.NUMBER])
    finally:
        c.close()


GROUPED = "You tried to execute a query that does not include the specified expression '%s' as part of an " \
          "aggregate function"
SELECTED, GROUP_KEY = "Month(Pupils.Joined)", "Year(Pupils.Joined)"


@pytest.mark.parametrize("item, key, field", [
    (None, None, "Month(Pupils.Joined)"),
    ("Pupils.Joined", None, "Joined"),
    ("Pupils.ID", "Pupils.ID + 1", "ID"),
    ("Pupils.Form", "UCase(Form)", "Form"),
    ("Mid(Pupils.Form, 2)", "Pupils.ID", "Mid(Pupils.Form, 2)"),
    ("Year(Joined) + ID", None, "ID"),
])
def test_an_item_that_is_no_group_by_expression_is_refused(tmp_path, db6, item, key, field):
    replacements = [(old, new) for old, new in ((SELECTED, item), (GROUP_KEY, key)) if new]
    c = q6_with(tmp_path, replacements) if replacements else db6
    try:
        refused(c, "q6_group_expr", GROUPED % field)
    finally:
        if c is not db6:
            c.close()


@pytest.mark.parametrize("item, key, expected", [
    # A key, an expression of keys and constants, an aggregate.
    ("UCase(Pupils.Form)", "Pupils.Form", [("7A", 3), ("8B", 2), ("9C", 2)]),
    ("LCase(Form) & 1", "Pupils.Form", [("7a1", 3), ("8b1", 2), ("9c1", 2)]),
    ("Year(Joined) + 1", None, [(None, 1), (2004, 3), (2005, 2), (2006, 1)]),
    (None, "Month(Joined)", [(None, 1), (1, 1), (2, 1), (9, 3), (11, 1)]),
    ("Max(Month(Joined))", None, [(None, 1), (11, 3), (9, 2), (2, 1)]),
    ("Sum(ID)-Year(Joined)", None, [(None, 1), (10 - 2003, 3), (7 - 2004, 2), (5 - 2005, 1)]),
])
def test_group_by_expressions_and_aggregates_may_be_selected(tmp_path, item, key, expected):
    replacements = [(old, new) for old, new in ((SELECTED, item), (GROUP_KEY, key)) if new]
    c = q6_with(tmp_path, replacements)
    try:
        q5_answers(c, "q6_group_expr", ["Mo", "N"], expected, [None, access.NUMBER])
    finally:
        c.close()


# The ORDER BY and HAVING of a query that groups, as stored rows: grouped
# when built of GROUP BY keys (Goods.Kind, Parts.Stocked) and aggregates.
@pytest.mark.parametrize("query, old, new, expected", [
    ("q5_order_nongroup", "Goods.Title", "UCase(Kind)", [(None, 1), ("bakery", 2), ("garden", 2), ("kitchen", 3),
                                                         ("other", 1)]),
    ("q5_order_nongroup", "Goods.Title", "Len(Title)", "Len(Title)"),
    ("q5_order_nongroup", "Goods.Title", "Kind&Units", "Units"),
    ("q5_having_nongroup", "Parts.Units > 0", "Abs(Stocked)=1", [(True, 3)]),
    ("q5_having_nongroup", "Parts.Units > 0", "Abs(Units) > 0", "Abs(Units)"),
    ("q5_having_nongroup", "Parts.Units > 0", "Max(ID) > Units", "Units"),
])
def test_order_by_and_having_are_grouped_by_expression(tmp_path, query, old, new, expected):
    c = q5_with(tmp_path, [(old, new)])
    try:
        if isinstance(expected, str):
            refused(c, query, GROUPED % expected)
        else:
            names = ["Kind", "N"] if query == "q5_order_nongroup" else ["Stocked", "N"]
            q5_answers(c, query, names, expected)
    finally:
        c.close()


# The second part of q6_union_order_nongroup, SQL text the translator
# reads as a whole: its HAVING, and the ORDER BY, HAVING and select list
# of a subquery in its FROM or in an expression, are checked as a stored
# query's rows are.
UNION_PART = "SELECT Pupils.Form, Count(*) FROM Pupils GROUP BY Pupils.Form HAVING Pupils.Points > 0"
CLUBS = [("3", 1), ("-1", 2), ("art", 3), ("chess", 4), (None, 5)]


@pytest.mark.parametrize("part, expected", [
    (None, "Points"),
    ("SELECT Form, Count(*) FROM Pupils GROUP BY Form HAVING Max(Points) > 0",
     CLUBS + [("7A", 3), ("8B", 2)]),
    ("SELECT * FROM (SELECT Form, Count(*) FROM Pupils GROUP BY Form ORDER BY Month(Joined))", "Month(Joined)"),
    ("SELECT * FROM (SELECT Form, Count(*) FROM Pupils GROUP BY Form ORDER BY UCase(Form))",
     CLUBS + [("7A", 3), ("8B", 2), ("9C", 2)]),
    ("SELECT Form, (SELECT Count(*) FROM Rooms GROUP BY Seats HAVING Opens > 0) FROM Pupils", "Opens"),
    ("SELECT * FROM (SELECT Joined, Count(*) FROM Pupils GROUP BY Year(Joined))", "Joined"),
])
def test_sql_text_of_a_union_part_is_checked_for_grouping(tmp_path, db6, part, expected):
    c = q6_with(tmp_path, [(UNION_PART, part)]) if part else db6
    try:
        if isinstance(expected, str):
            refused(c, "q6_union_order_nongroup", GROUPED % expected)
        else:
            q5_answers(c, "q6_union_order_nongroup", ["F", "N"], expected, [access.STRING, access.NUMBER])
    finally:
        if c is not db6:
            c.close()


# Numeric text as VBA's CDbl reads it (OLE's number parsing, US locale): a
# sign after the digits, parentheses around them for a negative number.
SIGNED_TEXT = [("2-", -2), ("(7.25)", -7.25), ("($7.25)", -7.25), (" (2) ", -2), ("12-", -12), ("3+", 3),
               ("1,000.5-", -1000.5), ("$5-", -5), ("-$2", -2), ("(2", None), ("2)", None), ("((2))", None),
               ("-2-", None), ("2--", None), ("()", None), ("(-)", None), ("2-3", None)]


def test_a_text_with_a_trailing_sign_or_parentheses_reads_as_cdbl_reads_it(db6):
    for text, value in SIGNED_TEXT:
        if value is None:
            with pytest.raises(access.Error, match=MISMATCH):
                run(db6, "SELECT JET_NUMBER('%s', '')" % text)
        else:
            got = run(db6, "SELECT JET_NUMBER('%s', '')" % text)[1]
            assert got == [(value,)] and type(got[0][0]) is type(value), text


# Pupils.Gap: -2, 2, -7.25, 7.25, -2.5, Null, 0.5.
CDBL_LEFT, CDBL_RIGHT = 'Pupils.Gap + 0 = "2-"', 'Pupils.Gap * 1 = "(7.25)"'


@pytest.mark.parametrize("left, right, expected", [
    (None, None, [1, 3]),
    ('Gap = "($7.25)"', 'Gap In (0.5, "(2)", "9")', [1, 3, 7]),
    ("ID = 0", 'Gap = Switch(ID<2,"2-")', [1]),
    ("ID = 0", 'Gap = Mid("x(7.25)",2)', [3]),
    ('Gap > "(3)"', 'Gap < " 7.25- "', [1, 2, 4, 5, 7]),
    ('Gap = "(2"', "ID = 0", MISMATCH),
    ("ID = 0", 'Gap = Mid("x2-)",2)', MISMATCH),
])
def test_a_signed_text_met_by_a_number_in_a_view(tmp_path, db6, left, right, expected):
    c = q6_with(tmp_path, [(CDBL_LEFT, left), (CDBL_RIGHT, right)]) if left else db6
    try:
        if isinstance(expected, str):
            for sql in ('SELECT * FROM "q6_cdbl_sign"', 'SELECT * FROM (SELECT * FROM "q6_cdbl_sign")'):
                with pytest.raises(access.Error) as raised:
                    run(c, sql)
                assert 'Stored query "q6_cdbl_sign"' in str(raised.value) and expected in str(raised.value), sql
        else:
            q5_answers(c, "q6_cdbl_sign", ["ID"], ids(expected), [access.NUMBER])
    finally:
        if c is not db6:
            c.close()


# Fix(IIf(Pupils.Boarder, Pupils.Joined, Pupils.Gap)): the Boarder rows
# choose Joined (9/1/2003 8:30 AM, 9/1/2004, 11/30/2003 10:00 AM), the
# others Gap (2, -7.25, -2.5, Null). Fix cuts toward zero; the column holds
# numbers, so a date is its date number at midnight; inside an expression
# a date stays a date.
FIX_CHOICE = "Fix(IIf(Pupils.Boarder, Pupils.Joined, Pupils.Gap))"


@pytest.mark.parametrize("new, expected", [
    (None, [(1, 37865.0), (2, 2.0), (3, -7.0), (4, 38231.0), (5, -2.0), (6, None), (7, 37955.0)]),
    ('Fix(IIf(Boarder, Joined, Gap)) & ""', [(1, "9/1/2003"), (2, "2"), (3, "-7"), (4, "9/1/2004"), (5, "-2"),
                                             (6, ""), (7, "11/30/2003")]),
    ("Fix(IIf(Boarder, Joined, Gap - 0.75))", [(1, 37865.0), (2, 1.0), (3, -8.0), (4, 38231.0), (5, -3.0), (6, None),
                                              (7, 37955.0)]),
    ("Fix(IIf(Boarder, #12/29/1899 6:00#, Gap))", [(1, -1.0), (2, 2.0), (3, -7.0), (4, -1.0), (5, -2.0), (6, None),
                                                  (7, -1.0)]),
])
def test_fix_of_a_choice_of_dates_and_numbers_cuts_toward_zero(tmp_path, db6, new, expected):
    assert date_number(datetime.datetime(2003, 9, 1)) == 37865.0
    c = q6_with(tmp_path, [(FIX_CHOICE, new)]) if new else db6
    try:
        types = [access.NUMBER, access.STRING if isinstance(expected[0][1], str) else access.NUMBER]
        q5_answers(c, "q6_fix_choice", ["ID", "F"], expected, types)
    finally:
        if c is not db6:
            c.close()


# General Date text of the last day: a time that rounds up to the next
# second past 23:59:59 stays on 12/31/9999 (there is no later day).
@pytest.mark.parametrize("date, text", [
    ("9999-12-31 23:59:59.6", "12/31/9999 11:59:59 PM"), ("9999-12-31 23:59:59.5", "12/31/9999 11:59:59 PM"),
    ("9999-12-31 23:59:59", "12/31/9999 11:59:59 PM"), ("9999-12-30 23:59:59.6", "12/31/9999"),
])
def test_general_date_text_of_the_last_day_stays_on_it(db6, date, text):
    assert run(db6, "SELECT JET_TEXT('%s')" % date)[1] == [(text,)]
