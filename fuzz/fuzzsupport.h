#pragma once
// What every fuzz program shares: one QCoreApplication for the whole run, Qt's own
// messages turned into findings, and a check that stops the run on a broken property.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

// Creates the application object once; call from LLVMFuzzerInitialize.
void fuzzInitQt();

// The fuzzer's input as bytes, without a copy.
inline QByteArray fuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Prints what broke and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] void fuzzFail(const char* file, int line, const char* what, const QByteArray& detail);

#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond)) fuzzFail(__FILE__, __LINE__, #cond, (detail));                                \
    } while (false)
