#pragma once

#include "agent/frames.hpp"

namespace kel::agent {

// Stores the Base64 "content" of an "artifact_export" frame as "filename" in the
// directory "path" (default ./exported_artifacts), mode 0644. True when the file was
// written; any missing member, bad Base64, unsafe name or write failure gives false and
// leaves the target as it was. The content is taken out of the frame and decoded in its
// own storage, so a large export costs little more than its frame.
bool ExportArtifact(Frame& frame);

}  // namespace kel::agent
