// Printing page pictures: one print job per copy on the chosen printer, each page file that is a JPEG
// picture as one printed page, placed by the scale mode and alignments on the printable area. Runs on
// any thread; the printer list and the printers come through a seam so tests print to PDF files.
#pragma once

#include "view/PrintLayout.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPrinter;

namespace printing {

struct PrintTarget {
    // The names of the installed printers.
    std::function<QStringList()> printerNames;
    // A printer for that name set up for one job (high resolution); docName is the job's name.
    std::function<std::unique_ptr<QPrinter>(const QString& printer, const QString& docName)> makePrinter;
};
// The system's printers (CUPS through Qt's print support).
PrintTarget SystemPrintTarget();
// Replaceable for tests; the system's by default.
PrintTarget& CurrentPrintTarget();

// The printer list as the dialog shows it: the reverse of the system's order.
QStringList PrinterListForDialog(const PrintTarget& target);
// The entry to select for a saved printer name: its index, or 0 when it is gone (-1 for no printer).
int SelectSavedPrinter(const QStringList& shown, const QString& saved);

struct PrintRequest {
    QString printer;
    Paper paper;
    int orientation = 0; // 1 landscape
    int alignHor = 1, alignVer = 1;
    ScaleMode mode = ScaleMode::Fit;
    int copies = 1;
    std::vector<std::string> files;
};

struct PrintResult {
    bool driverError = false; // a painter could not begin on the printer
    bool aborted = false;     // stopped, or an exception ended a job
    int jobsDone = 0;
    int pagesPrinted = 0;             // over all copies
    std::vector<std::string> skipped; // files that are not JPEG or could not be read
};

// The resolution a page is printed at: the scan block's real resolution, else the output setting,
// else 300.
int PrintResolutionOf(const std::string& path);

// Prints every copy as its own job "PrintDoc%d" (1-based). stop is polled before each page; after
// it is raised the running job is aborted. progress(copy, pageIndex) after each page.
PrintResult RunPrintJobs(const PrintRequest& request, const PrintTarget& target, const std::atomic_bool* stop,
                         const std::function<void(int copy, int page)>& progress = {});

} // namespace printing
