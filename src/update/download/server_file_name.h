// The name a server gives the file it sends. A free function, any thread.
#pragma once

#include <string>

namespace quandelle {

// The filename* (UTF-8 or ISO-8859-1) or filename parameter of a
// Content-Disposition value read by its grammar (RFC 6266, with the
// ext-value of RFC 8187), or, when the value has neither or is malformed,
// the last path segment of `url` without its query and fragment,
// percent-decoded. Not checked: the caller decides whether it is a plain
// name.
std::string ServerFileName(const std::string& contentDisposition, const std::string& url);

}  // namespace quandelle
