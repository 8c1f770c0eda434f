#pragma once

// The ND2 entry of the reader registry: ".nd2", a probe that opens the file through the ND2 library (so an
// ND2 file is no input while the library is missing), and OpenNd2 as the factory.

#include <string>

class ReaderRegistry;

void RegisterND2Format(ReaderRegistry& registry);

bool ND2FileOpens(const std::string& path);
