#pragma once

// Members the engine does not implement yet. Each runs RML_STUB(), which logs one warning naming
// the function, and returns a neutral result (false, 0, null, an empty value). Every later engine
// work item removes its stubs; this header goes when the last one is gone.

namespace Rml::Detail {
void ReportStub(const char* function);
}

#define RML_STUB() ::Rml::Detail::ReportStub(__PRETTY_FUNCTION__)
