// A print target whose printers write PDF files named after their documents into one folder, so the
// print tests can read what was printed.
#pragma once

#include "export/PrintJob.h"

#include <QPrinter>
#include <QStringList>

#include <filesystem>
#include <memory>

namespace printtest {

inline printing::PrintTarget PdfTarget(const std::filesystem::path& folder, QStringList names) {
    printing::PrintTarget target;
    target.printerNames = [names] { return names; };
    target.makePrinter = [folder](const QString&, const QString& docName) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(
            QString::fromStdString((folder / (docName.toStdString() + ".pdf")).string()));
        printer->setDocName(docName);
        return printer;
    };
    return target;
}

} // namespace printtest
