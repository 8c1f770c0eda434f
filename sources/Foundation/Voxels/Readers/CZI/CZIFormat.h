#pragma once

// The CZI entry of the reader registry: ".czi", opened by OpenCZI.

class ReaderRegistry;

void RegisterCZIFormat(ReaderRegistry& registry);
