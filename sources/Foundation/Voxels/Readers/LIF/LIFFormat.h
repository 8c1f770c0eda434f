#pragma once

// The LIF entry of the reader registry: ".lif", opened by OpenLIF.

class ReaderRegistry;

void RegisterLIFFormat(ReaderRegistry& registry);
