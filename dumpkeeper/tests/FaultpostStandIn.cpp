// Stands in for the crash report program in tests: appends its arguments, one per line, to the file
// named by LEAFSCAN_FAULTPOST_RECORD, and exits with 0.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("LEAFSCAN_FAULTPOST_RECORD");
    if (record == nullptr)
        return 1;
    std::ofstream out(record, std::ios::app);
    out << "argc " << argc << "\n";
    for (int i = 1; i < argc; ++i)
        out << "arg " << argv[i] << "\n";
    return out ? 0 : 1;
}
