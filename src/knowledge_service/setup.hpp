#pragma once

namespace vlr::knowledge_service {

// Start-up: hands the stored address and token to the client and keeps them
// current after every settings write that touches them.
void knowledge_setup_at_start();

// The same for a process that launches no service itself (vlr-call), read
// at the first knowledge request, not at start: the address the app uses
// (a managed record's, else the settings'), the stored token, and the check
// of every request against the launch the knowledge record keeps.
void knowledge_setup_from_records();

}  // namespace vlr::knowledge_service
