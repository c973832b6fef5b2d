// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace library {

/// Why a file is not one whose tags may be written; Sound when it is.
enum class Mp4Fault {
    Sound,
    Unreadable, ///< the descriptor cannot be read or measured
    NoFileType, ///< the first box is not 'ftyp' (or the file is shorter than a box header)
    BadBoxSize, ///< a box is shorter than its own header
    BoxOutsideParent, ///< a box reaches past its parent's end (or past the end of the file)
    TooManyBoxes, ///< more boxes than any song holds
    TooDeep, ///< boxes nested deeper than any song's
    MovieCount, ///< not exactly one 'moov' at the top
    NoMediaData, ///< no 'mdat' at the top
    MovieTooLarge, ///< a 'moov' larger than any song's
    BadChunkTable, ///< a table of offsets into the file (stco, co64, tfhd) out of its place, claiming
                   ///< more entries than its box holds, or an offset in it past the end of the file
    BadBoxType, ///< a box type that is not four printable characters (TagLib stops reading there)
    ListBoxInTags, ///< a box among the tag items named like a list box ('stsd', 'moov', 'trak'...)
    MetaWithoutVersion, ///< a 'meta' that TagLib reads as having no version word
    LargeSizeInside, ///< a 64-bit box size below the top level or on the 'moov'
};

/// Walks the box tree of the file on fd (through pread; the file offset is left alone) and
/// says whether it is whole and consistent: it starts with 'ftyp', every box lies inside its
/// parent (the top level inside the file) and the boxes of each level fill it exactly, with one
/// 'moov' and at least one 'mdat' at the top. Only box headers are read, whatever the file's size,
/// so a file of any length that is no MP4 is turned down after its first eight bytes.
///
/// TagLib trusts the sizes it reads: given a box that reaches past its parent, it would write
/// new sizes and offsets around it. Tags are therefore only written into files that pass, and
/// the walk reads every box the way TagLib will: it goes into a box exactly when TagLib does
/// (by its type, wherever it sits), and turns down what the two would read differently: a tag
/// item named like a list box (TagLib reads the boxes inside it as part of the file, and would
/// rewrite a chunk table hidden there), a 'meta' without its version word, a 64-bit size where
/// TagLib takes the header for eight bytes. Every offset TagLib may move (chunk tables, fragment
/// base offsets) has to point into the file.
Mp4Fault CheckMp4Structure(int fd);

} // namespace library
