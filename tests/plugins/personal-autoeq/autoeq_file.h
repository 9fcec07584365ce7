#pragma once
// A headphone's AutoEq result file (frequency and named columns) and its parametric
// correction, as the fixtures hold them.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::testing {

// The columns of a CSV file with a header line, by name.
inline std::vector<std::vector<double>> csv_columns(const std::string& path, const std::vector<std::string>& names) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) header.push_back(cell);
    std::vector<std::size_t> at;
    for (const std::string& name : names)
        for (std::size_t c = 0; c < header.size(); ++c)
            if (header[c] == name) at.push_back(c);
    std::vector<std::vector<double>> out(names.size());
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream values(line);
        for (std::string cell; std::getline(values, cell, ',');) row.push_back(std::stod(cell));
        for (std::size_t k = 0; k < at.size(); ++k) out[k].push_back(row[at[k]]);
    }
    return out;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline const std::string kHd650 = std::string(KORVEL_TEST_FIXTURES) + "/autoeq/Sennheiser HD 650";

}  // namespace korvel::testing
