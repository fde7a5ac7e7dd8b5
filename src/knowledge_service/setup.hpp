#pragma once

namespace vlr::knowledge_service {

// Start-up: hands the stored address and token to the client and keeps them
// current after every settings write that touches them.
void knowledge_setup_at_start();

}  // namespace vlr::knowledge_service
