#pragma once
// Writes one archive contact as one vCard 3.0 card. The three styles write
// the same standard properties and differ in where the remaining details go:
// grouped address-book items, X- properties, or a labelled appendix of NOTE.
#include <iostream>
#include <string>

class OLMContact;

// Chosen by the target folder: EML and MBOX output write the standard style,
// Apple Mail output the address-book style, the Entourage package its own.
enum VCardStyle {
    VCardStyleStandard = 0,
    VCardStyleAddressBook = 1,
    VCardStyleEntourage = 2,
};

// Lives on the caller's stack for one conversion.
class OLMContactToVCFConverter {
public:
    explicit OLMContactToVCFConverter(int style) : m_style(style) {}

    // Writes the whole card to the output side of stream; 0 when written, 2
    // when there is no contact. Stream and memory errors propagate.
    virtual int Convert(std::iostream& stream, OLMContact* contact);
    virtual void WritePhoto(std::iostream& stream, OLMContact* contact);
    // The hook between the note and the photo; writes nothing.
    virtual void WriteExtraProperties(std::iostream& stream, OLMContact* contact);
    virtual void WriteNote(std::iostream& stream, OLMContact* contact, const std::string& appendix,
                           const char* charset);

private:
    int m_style;
};

// A date-only contact value (birthday, anniversary, custom date) as
// "yyyy-MM-dd". The archive gives these as instants read as UTC, and the
// calendar date is the UTC one: formatting in the machine's zone would move
// them a day back west of UTC.
std::string FormatVCardDateOnly(long long when);
