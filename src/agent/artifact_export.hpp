#pragma once

#include "agent/frames.hpp"

namespace kel::agent {

// Stores the Base64 "content" of an "artifact_export" frame as "filename" in the
// directory "path" (default ./exported_artifacts), mode 0644. True when the file was
// written; any missing member, bad Base64 or write failure gives false.
bool ExportArtifact(const Frame& frame);

}  // namespace kel::agent
