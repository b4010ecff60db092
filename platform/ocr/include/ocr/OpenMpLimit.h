// The OpenMP runtime that the recognition library uses reads its thread limit once, when it loads.
// Our workers already run one page per core; the runtime's own threads would only compete with them
// and spin while they wait. So a program that recognises starts itself again with the limit set.
#pragma once

namespace ocr {

// When OMP_THREAD_LIMIT is unset: sets it to 1 and executes the program again with the same
// arguments (it does not return then). A limit the user set stays. Call first thing in main.
void EnsureOpenMpThreadLimit(char** argv);

} // namespace ocr
