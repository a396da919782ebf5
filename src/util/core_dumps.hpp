#pragma once
// Tokens and passwords pass through many buffers of this process (the configuration's records,
// JSON texts, request headers, the credential store's library) and none of them may end up in
// a core file. The process is made non-dumpable for its whole life: no core file is written,
// and other processes of the user cannot read its memory or environment. Children are not
// touched: each program started gets its own setting back when it starts.
namespace vantrel {

// Call first thing in main. Gives back false when the system refused (the process then
// runs on as it was).
bool keep_out_of_core_dumps();

}  // namespace vantrel
