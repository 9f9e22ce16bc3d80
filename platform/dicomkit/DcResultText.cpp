/*
 * Maps each result code to a fixed English phrase, so that a message can say what happened without
 * the reader knowing the number.
 */
#include "platform/dicomkit/DcResultText.h"

#include "platform/dicomkit/DcTypes.h"

// The phrases are string literals: they live as long as the program and must not be freed or
// changed. They start in lower case and carry no full stop because they follow a caller's own
// words, as in "cannot be read: ...", so a new phrase has to read on in the same way.
const char* dcResultText(int result)
{
    // DcResult has int as its declared underlying type, so the cast is defined for any int. There
    // is no default label: a number without a case, such as 1, leaves the switch for the last
    // return, and a compiler that checks enum switches can point out a code that lacks a phrase.
    switch (static_cast<DcResult>(result))
    {
    case DC_OK:
        return "no error";
    case DC_ERR_ABSENT:
        return "the element is not there";
    case DC_ERR_NOT_SEQUENCE:
        return "the element is not a sequence";
    case DC_ERR_BUFFER_TOO_SHORT:
        return "the value is longer than allowed";
    case DC_ERR_NO_MORE_VALUES:
        return "the element holds no further value";
    case DC_ERR_BAD_INDEX:
        return "no value or item has that index";
    case DC_ERR_WRONG_VR:
        return "the value cannot be read or written in that form";
    case DC_ERR_NO_VALUE:
        return "the element holds no value";
    case DC_ERR_NO_DICM:
        return "it is not a DICOM file (no \"DICM\" after the preamble)";
    case DC_ERR_CANNOT_OPEN:
        return "the file cannot be opened or read";
    case DC_ERR_TOO_LARGE:
        return "the file is larger than the reader accepts";
    case DC_ERR_NO_DICOMDIR:
        return "there is no DICOMDIR";
    case DC_ERR_DICT_PRESENT:
        return "the dictionary already holds it";
    case DC_ERR_DICT_UNKNOWN:
        return "the dictionary does not know the tag";
    case DC_ERR_DICT_FULL:
        return "the dictionary is full";
    // dcDecodedWell counts this result and the next one as a good decode, so their phrases
    // describe an oddity, not a loss.
    case DC_WARN_TRAILING_PADDING:
        return "zero bytes follow the last element";
    case DC_WARN_STRAY_DELIMITER:
        return "a sequence delimiter stands at the top level";
    case DC_ERR_TRUNCATED:
        return "its data ends inside an element: the file is cut off or damaged";
    case DC_ERR_MALFORMED:
        return "its data is not DICOM where an element should begin: the file is damaged";
    case DC_ERR_TOO_DEEP:
        return "its sequences are nested deeper than the reader follows";
    case DC_ERR_UNKNOWN_SYNTAX:
        return "its transfer syntax is one the reader cannot read or write";
    case DC_ERR_ENCAPSULATED:
        return "its pixel data does not have the form its transfer syntax needs (items where there should be none, "
               "or none where there should be)";
    case DC_ERR_VALUE_TOO_LONG:
        return "a value is longer than DICOM can encode";
    case DC_ERR_NO_ELEMENTS:
        return "it holds no data set after its file meta information";
    case DC_ERR_NO_SOP_INSTANCE:
        return "it has no SOP Instance UID (0008,0018), which every object needs to be stored";
    case DC_ERR_WRITE:
        return "the file or buffer could not be written";
    case DC_ERR_READ:
        return "pixel data kept in its file could not be read from there";
    case DC_ERR_INFLATE:
        return "its deflated data set does not inflate";
    }
    return "an unknown error of the DICOM reader";
}
