// Prints every row a benchmark run wrote (LEAFSCAN_BENCH_ROWS) as one table with the count missed.
// With --check, a missed row, a line it cannot read or no row at all is a failed run (exit status 1).
#include "Harness.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using leafscan_bench::Row;
using leafscan_bench::Table;

int main(int argc, char** argv) {
    bool check = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else
            file = argv[i];
    }
    if (file == nullptr) {
        std::fprintf(stderr, "usage: bench_summary [--check] <rows file>\n");
        return 2;
    }
    std::ifstream in(file);
    int rows = 0, missed = 0, unread = 0;
    std::string program;
    std::printf("%s\n", Table::Header().c_str());
    for (std::string line; std::getline(in, line);) {
        Row row;
        if (!Table::Parse(line, row)) {
            ++unread;
            std::printf("unreadable row: %s\n", line.c_str());
            continue;
        }
        if (row.program != program) {
            program = row.program;
            std::printf("-- %s\n", program.c_str());
        }
        std::printf("%s\n", Table::Format(row).c_str());
        ++rows;
        missed += !row.met;
    }
    std::printf("%d rows, %d met, %d missed%s\n", rows, rows - missed, missed,
                unread > 0 ? (", " + std::to_string(unread) + " unreadable").c_str() : "");
    return check && (missed > 0 || unread > 0 || rows == 0) ? 1 : 0;
}
