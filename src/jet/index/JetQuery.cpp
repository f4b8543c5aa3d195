/*
 * Groups query rows by their attribute, keeping duplicates and arrival order.
 */
#include "jet/index/JetQuery.h"

void TJetQuery::AddRow(const TJetQueryRow& row) { Rows[row.Attribute].push_back(row); }
std::string TJetQuery::GetSQL() const { return std::string(); }
