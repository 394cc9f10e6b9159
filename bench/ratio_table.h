// The ratio table: packed bytes of fixed data sets (the Canterbury corpus files, a tar of them,
// repeated and random data, many small files) over a grid of level x dictionary x solid,
// written to a CSV file or checked against one.
#pragma once

#include <string>

// Computes every row and writes the table to `csv`. Returns 0, or 1 on failure.
int write_ratio_table(const std::string& csv, const std::string& corpus_dir);
// Computes the rows of the given levels (digits), dictionary exponents and data sets (both
// comma-separated; empty: all) and compares them with `csv`. Returns 0 when every figure
// agrees, 1 when one differs or is missing (each is listed), 77 when the corpus directory is
// missing.
int check_ratio_table(const std::string& csv, const std::string& corpus_dir,
                      const std::string& levels, const std::string& dictionaries,
                      const std::string& data_sets);
