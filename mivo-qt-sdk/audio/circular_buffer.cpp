/*
 * Instantiates the short ring that the header declares extern.
 */
#include "audio/circular_buffer.h"

template class CircularBuffer<short>;
