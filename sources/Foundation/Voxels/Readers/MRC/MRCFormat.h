#pragma once

// The MRC entry of the reader registry: ".mrc" and ".map", one file per acquisition, OpenMRC as the factory.

class ReaderRegistry;

void RegisterMRCFormat(ReaderRegistry& registry);
