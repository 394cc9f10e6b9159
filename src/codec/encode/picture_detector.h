// Recognition of raw image files for the PIC block mode: the geometry (bytes per row, planes,
// where the pixel rows begin and how many there are) read from the header of a 24-bit or
// 8-bit grey Windows bitmap, a binary portable graymap or pixmap, a Sun raster file, an
// uncompressed true-colour TGA file or a little-endian uncompressed TIFF file (from its
// directory, or, when that lies beyond the bytes at hand, a row length and plane count found
// from the pixel data behind the header). Every number comes from outside: a geometry is accepted
// only with rows of 1..16384 bytes, 1..4 planes, at least one row and offsets inside the bytes
// examined (the rows themselves may go on beyond them); anything else is not an image.
//
// The PIC cost estimate of a stretch of rows: the residuals against the mean of the left and
// upper neighbours of the same plane, priced by their size, runs of equal bytes nearly free.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImageGeometry {
    uint32_t header = 0; // bytes before the first row
    uint32_t row = 0;    // bytes per row, 1..16384
    uint32_t planes = 0; // 1..4
    uint32_t rows = 0;   // rows of pixel data
};

// The geometry of the image file whose first `n` bytes are `p`; false: not an image.
bool find_image_geometry(const uint8_t* p, size_t n, ImageGeometry& g);

// Estimated bits, in sixteenths, for PIC-coding `n` bytes of rows at `p` (`row` bytes per row,
// `planes` planes), the row before them at p - row when `has_up`.
uint32_t pic_estimate(const uint8_t* p, size_t n, uint32_t row, uint32_t planes, bool has_up);
