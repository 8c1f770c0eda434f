#pragma once

// The SlideBook entry of the reader registry: ".sld" and ".sldy", opened by Open3i.

class ReaderRegistry;

void RegisterSlideBookFormat(ReaderRegistry& registry);
