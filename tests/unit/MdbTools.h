// mdbtools as an independent reader of the files the tests write.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// What `mdb-export [options] FILE TABLE` prints (header line included);
// empty when it cannot run.
inline std::string RunMdbExport(const std::string& file, const std::string& table,
                                const std::string& options = std::string()) {
  std::string cmd = "mdb-export " + options + " '" + file + "' '" + table + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  std::string out;
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}
