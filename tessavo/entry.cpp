// The library's only exported symbol.
#include "tessavo/c_api.h"

#if defined(_WIN32)
#define QV_TESSAVO_EXPORT __declspec(dllexport)
#else
#define QV_TESSAVO_EXPORT __attribute__((visibility("default")))
#endif

// Returns the table only for a matching ABI version; otherwise null, so the caller can refuse the
// library.
extern "C" QV_TESSAVO_EXPORT const QvTessavoApi* qv_tessavo_init(uint32_t abi_version) {
    return qv::tessavo::api_table(abi_version);
}
