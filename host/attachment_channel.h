#pragma once

// The application's end of "orvane/attachments": the application's calls
// ("readPaste") go to the host's handler, and the host's drag reports
// ("dragHover", "dragExit", "drop") reach the drop zones; a malformed report
// is answered with an error and adds no event.

#include "host/method_channel.h"

namespace orvane::host {

void wireAttachmentChannel(MethodChannel &channel);

} // namespace orvane::host
