#pragma once

// The Olympus entries of the reader registry: ".vsi" and ".oir", both opened by OpenOlympus.

class ReaderRegistry;

void RegisterOlympusFormats(ReaderRegistry& registry);
