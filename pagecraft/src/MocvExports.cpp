// Out-of-line copies of the vision library's exception and extraction-record members, which this
// library exports. Built without optimisation so that the compiler emits them.
#include <vision/MocvException.h>
#include <vision/MocvRecords.h>

namespace pagecraft {

__attribute__((used)) void KeepMocvExceptionCopies(mocv::MOCV_Exception& target,
                                                   const mocv::MOCV_Exception& source) {
    mocv::MOCV_Exception copy(source); // NOLINT(performance-unnecessary-copy-initialization): the point
    target = copy;
}

__attribute__((used)) void KeepExtractParamsCopies(mocv::DewarpInfoExtractParamsCV& target,
                                                   const mocv::DewarpInfoExtractParamsCV& source) {
    mocv::DewarpInfoExtractParamsCV copy(source); // NOLINT(performance-unnecessary-copy-initialization)
    target = copy;
}

} // namespace pagecraft
