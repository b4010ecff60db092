// Out-of-line copies of the vision library's exception members, which this library exports for
// callers that copy a caught exception. Built without inlining so that the compiler emits them.
#include <vision/MocvException.h>

namespace pagecraft {

__attribute__((used)) void KeepMocvExceptionCopies(mocv::MOCV_Exception& target,
                                                   const mocv::MOCV_Exception& source) {
    mocv::MOCV_Exception copy(source);
    target = copy;
}

} // namespace pagecraft
