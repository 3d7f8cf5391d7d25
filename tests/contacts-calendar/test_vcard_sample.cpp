// The real sample archive's contacts, converted through the archive store,
// the contact assets and the vCard store in every style, per item and in one
// file, under zones west and east of UTC: vobject reads every file, and the
// values it reads are the archive's own (read independently from the ZIP).
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "assets/ICancelable.h"
#include "contacts-calendar/VCFAssetStore.h"
#include "contacts-calendar/VCardWriter.h"
#include "olm/OLMArchiveStore.h"
#include "support/SampleArchive.h"
#include "test_vcard_support.h"

namespace fs = boost::filesystem;
using namespace KorvaneMIMEEngineCommon;

namespace {

// Reads Contacts.xml straight from the archive ZIP and every written file with vobject. Each
// contact is matched to the card whose FN equals its display name, and the script prints one line
// per mismatch, exiting 1 if there is any. It checks the card count, the N parts, sorted e-mail
// and IM lists, that every archive phone is among the TEL values, BDAY and follow-up dates by
// their first ten characters, ORG, TITLE, ADR by kind (HOME, OTHER or grouped, otherwise
// business), categories and the start of the note. Style 0 must carry the anniversary in the note.
const char kCompareScript[] = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET, vobject
olm, style, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
contacts = ET.fromstring(zipfile.ZipFile(olm).read('Local/Address Book/Contacts.xml')).findall('contact')
def t(c, name):
    e = c.find(name)
    return e.text if e is not None and e.text is not None else ''
cards = []
for f in files:
    cards += list(vobject.readComponents(open(f, 'rb').read().decode('utf-8')))
problems = []
if len(cards) != len(contacts): problems.append('%d cards for %d contacts' % (len(cards), len(contacts)))
by_name = {card.fn.value: card for card in cards if 'fn' in card.contents}
PHONES = ['OPFContactMainPhone', 'OPFContactCopyHomePhone', 'OPFContactCopyHomePhone2', 'OPFContactCopyCellPhone',
          'OPFContactCopyPager', 'OPFContactCopyHomeFax', 'OPFContactCopyBusinessPhone',
          'OPFContactCopyBusinessPhone2', 'OPFContactCopyBusinessFax', 'OPFContactCopyOtherPhone',
          'OPFContactCopyOtherFax', 'OPFContactCopyRadioPhone']
for c in contacts:
    name = t(c, 'OPFContactCopyDisplayName')
    card = by_name.get(name)
    if card is None:
        problems.append('no card for %r' % name); continue
    def check(what, got, want):
        if got != want: problems.append('%s %s: %r, archive %r' % (name, what, got, want))
    n = card.n.value
    check('N', [n.family, n.given, n.additional, n.prefix, n.suffix],
          [t(c, e) for e in ('OPFContactCopyLastName', 'OPFContactCopyFirstName', 'OPFContactCopyMiddleName',
                             'OPFContactCopyTitle', 'OPFContactCopySetNameSuffix')])
    def listed(lst):
        node = c.find(lst)
        return [a.get('OPFContactEmailAddressAddress') for a in node] if node is not None else []
    check('EMAIL', sorted(e.value for e in card.contents.get('email', [])),
          sorted(listed('OPFContactCopyEmailAddressList')))
    ims = [e.value for e in card.contents.get('x-ms-imaddress', [])]
    ims += [e.value[len('x-apple:'):] for e in card.contents.get('impp', []) if e.value.startswith('x-apple:')]
    check('IM', sorted(ims), sorted(listed('OPFContactCopyIMAddressList')))
    tels = [x.value for x in card.contents.get('tel', [])]
    for p in PHONES:
        if t(c, p) and t(c, p) not in tels: problems.append('%s: phone %s missing' % (name, p))
    i = 1
    while c.find('OPFContactCopyCustomPhone%d' % i) is not None:
        if t(c, 'OPFContactCopyCustomPhone%d' % i) not in tels: problems.append('%s: custom phone %d' % (name, i))
        i += 1
    if t(c, 'OPFContactCopyBirthday'): check('BDAY', card.bday.value, t(c, 'OPFContactCopyBirthday')[:10])
    if t(c, 'OPFContactCopyBusinessCompany') or t(c, 'OPFContactCopyBusinessDepartment'):
        check('ORG', card.org.value, [t(c, 'OPFContactCopyBusinessCompany'), t(c, 'OPFContactCopyBusinessDepartment')])
    if t(c, 'OPFContactCopyBusinessTitle'):
        check('TITLE', card.title.value, t(c, 'OPFContactCopyBusinessTitle'))
    for adr in card.contents.get('adr', []):
        types = adr.params.get('TYPE', [])
        kind = 'Home' if 'HOME' in types else 'Other' if 'OTHER' in types or adr.group else 'Business'
        v = adr.value
        check('ADR ' + kind, [v.street, v.city, v.region, v.code, v.country],
              [t(c, 'OPFContactCopy%s%s' % (kind, e)) for e in ('StreetAddress', 'City', 'State', 'Zip', 'Country')])
    cats = c.find('OPFContactCopyCategoryList')
    if cats is not None:
        check('CATEGORIES', card.categories.value, [x.get('OPFCategoryCopyName') for x in cats])
    notes = t(c, 'OPFContactCopyNotesPlain').replace('\r', '')
    if notes:
        check('NOTE', card.note.value[:len(notes)], notes)
    for element, label in (('OPFContactCopyStartDateTime', 'Follow Up Start Date'),
                           ('OPFContactCopyDueDateTime', 'Follow Up Due Date')):
        if t(c, element) and ('%s: %s' % (label, t(c, element)[:10])) not in card.note.value:
            problems.append('%s: %s not in the note' % (name, label))
    anniversary = t(c, 'OPFContactCopyAnniversary')[:10]
    if anniversary:
        found = [x.value for x in card.getChildren() if x.name in ('X-ABDATE', 'X-MS-ANNIVERSARY')]
        if style == 0: found = [anniversary] if ('Anniversary: ' + anniversary) in card.note.value else []
        if anniversary not in found: problems.append('%s: anniversary %s not in %r' % (name, anniversary, found))
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)PY";

// Writes every contact of the archive into a vCard store the way a
// conversion run does (folder mapped below the store's contacts folder) and
// returns the files written.
std::vector<std::string> ConvertSample(const std::string& output, int style, bool singleFile) {
    boost::shared_ptr<OLMArchiveStore> archive(new OLMArchiveStore(velquist_test::SampleArchivePath(), L"", ""));
    EXPECT_EQ(0, archive->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                               boost::shared_ptr<void>(), false, false, boost::shared_ptr<void>(),
                               boost::shared_ptr<void>()));
    // The output directory serves as both store paths; style and singleFile are the two settings
    // this test varies.
    boost::shared_ptr<VCFAssetStore> target =
        boost::make_shared<VCFAssetStore>(output, output, L"", style, singleFile, ":memory:");
    EXPECT_EQ(
        0, target->Open(boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(),
                        boost::shared_ptr<void>(), true, false, boost::shared_ptr<void>(), boost::shared_ptr<void>()));
    // With create set, this makes the store's contact folder, whose storage path is the output
    // directory itself, as the store tests check.
    boost::shared_ptr<IAssetFolderMutable> contacts = target->GetDefaultFolderMutable(AssetKindContact, true);

    // Explicit-stack walk: each folder's children are pushed before its type is checked, so
    // folders of other types still lead to the contact folders below them.
    std::vector<boost::shared_ptr<IAssetFolder>> pending{archive->GetRootFolder()};
    int written = 0;
    while (!pending.empty()) {
        boost::shared_ptr<IAssetFolder> folder = pending.back();
        pending.pop_back();
        for (const auto& child : folder->GetSubFolders()) pending.push_back(child);
        if (folder->GetFolderType() != FolderTypeContacts) continue;
        // Places the archive folder below contacts with create set; a null result fails the test
        // and that folder's contacts are skipped.
        boost::shared_ptr<IAssetFolderMutable> into = target->MapAssetFolderRelative(folder, contacts, true);
        EXPECT_TRUE(into);
        if (!into) continue;
        boost::shared_ptr<IAssetIterator> it = folder->CreateAssetIterator(
            0, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ICancelable>(), boost::shared_ptr<ILogger>());
        // Every AddAsset for the folder happens between BeginAddAssets and EndAddAssets on the
        // same target folder.
        into->BeginAddAssets(folder, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>());
        for (it->Begin(); it->HasNext(); it->Increment()) {
            AddAssetResult result =
                into->AddAsset(it->GetCurrent()->GetAsset(), boost::shared_ptr<IProgressPresenter>(),
                               boost::shared_ptr<ILogger>(), boost::shared_ptr<ICancelable>(), "");
            // Every contact must be written; the sample holds five across all contact folders,
            // which is checked after the walk.
            EXPECT_EQ(AddAssetStatusWritten, result.status);
            ++written;
        }
        into->EndAddAssets(folder, boost::shared_ptr<IProgressPresenter>(), boost::shared_ptr<ILogger>());
    }
    EXPECT_EQ(5, written);
    std::vector<std::string> files;
    // Files are gathered by walking the output on disk, so the script reads whatever layout a
    // style and mode produce.
    for (fs::recursive_directory_iterator it(output), end; it != end; ++it)
        if (fs::is_regular_file(it->path())) files.push_back(it->path().string());
    return files;
}

void CheckUnderZone(const char* zone) {
    // scope lives until the function returns, so all six conversions and their comparisons run
    // under the zone.
    velquist_test::ZoneScope scope(zone);
    velquist_test::ScratchDirectory dir;
    // Three styles times two modes gives six conversions per zone, each checked against the
    // archive.
    for (int style : {VCardStyleStandard, VCardStyleAddressBook, VCardStyleEntourage}) {
        for (bool singleFile : {false, true}) {
            // Each run gets its own directory, named "s", then the style number, then "each" or
            // "single", so ConvertSample's walk sees only that run's files.
            const std::string output = dir / ("s" + std::to_string(style) + (singleFile ? "single" : "each"));
            std::vector<std::string> files = ConvertSample(output, style, singleFile);
            // Per-item mode gives one file per contact, five here; single-file mode puts all the
            // cards in one file.
            EXPECT_EQ(singleFile ? 1u : 5u, files.size()) << zone << " style " << style;
            const std::string script = dir / "compare.py";
            velquist_test::WriteFile(script, kCompareScript);
            // Paths are single-quoted for the shell; the style goes as its number because the
            // script treats style 0 differently for the anniversary.
            std::string command = "/usr/bin/python3 '" + script + "' '" + velquist_test::SampleArchivePath() + "' " +
                                  std::to_string(style);
            for (const std::string& f : files) command += " '" + f + "'";
            // Standard output and errors both go to compare.out, which is appended to a failure so
            // the mismatch lines show in the test log.
            command += " > '" + (dir / "compare.out") + "' 2>&1";
            // std::system returns 0 only when the script exits 0, that is, when vobject read every
            // file and no mismatch was found.
            EXPECT_EQ(0, std::system(command.c_str()))
                << zone << " style " << style << (singleFile ? " single file\n" : " per item\n")
                << velquist_test::ReadFile(dir / "compare.out");
        }
    }
}

TEST(VCardSample, ArchiveContactsReadBackWestOfUTC) {
    REQUIRE_SAMPLE_ARCHIVE();
    // Zones behind UTC: the dates read back must still equal the archive's first ten characters,
    // with no shift to the previous day.
    CheckUnderZone("America/Denver");
    CheckUnderZone("Pacific/Honolulu");
}

TEST(VCardSample, ArchiveContactsReadBackEastOfUTC) {
    REQUIRE_SAMPLE_ARCHIVE();
    // A zone ahead of UTC, where a shift would land on the next day instead.
    CheckUnderZone("Asia/Tokyo");
}

}  // namespace
