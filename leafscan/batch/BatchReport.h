// What a batch did: pages done, unchanged and failed, and the failed pages by name with their reason,
// in page order whatever order the workers finished them in.
#pragma once

#include "batch/PageWork.h"

#include <string>
#include <vector>

namespace batch {

struct BatchFailure {
    int index = 0;        // the page's place in the batch
    std::string fileName; // without folder
    std::string reason;
};

class BatchReport {
public:
    void Add(int index, const std::string& path, const PageOutcome& outcome);
    // Puts the failures into page order; the runner calls it when the last worker has ended.
    void Finish();

    int Done() const { return m_nDone; }
    int Unchanged() const { return m_nUnchanged; }
    int Failed() const { return static_cast<int>(m_vecFailures.size()); }
    int NotRun() const { return m_nNotRun; }
    // Pages finished either way (the progress count): done, unchanged and failed.
    int Finished() const { return m_nDone + m_nUnchanged + Failed(); }
    const std::vector<BatchFailure>& Failures() const { return m_vecFailures; }
    // The failed pages' names, one a line, at most `most` of them, then a line with the count of the rest.
    std::string FailedNames(int most = 10) const;

private:
    int m_nDone = 0;
    int m_nUnchanged = 0;
    int m_nNotRun = 0;
    std::vector<BatchFailure> m_vecFailures;
};

} // namespace batch
