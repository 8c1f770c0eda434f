#pragma once

// Marks a class or function as part of the public interface of libtessaly.so.
// Everything else is built with hidden visibility.
#define TS_API __attribute__((visibility("default")))
