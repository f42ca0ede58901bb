#pragma once

#include "platform/file_system.h"
#include "updater/catalogue/update_list_model.h"
#include "updater/transfer/retrying_fetch.h"

#include <QString>
#include <optional>
#include <vector>

namespace updater {

class FileSink;

// A download that a run left unfinished (the line gone, the window closed, the process killed),
// kept beside its target so that the next run for the same catalogue entry asks only for the rest.
// Two files, readable by their owner alone: the bytes (".zub-resume-<key>.part") and what a request
// for the rest needs (".zub-resume-<key>.ini": file name, VERSION and SHA256 of the entry, the
// server, the reply's validator and length, the bytes kept). <key> comes from the file's name.
struct KeptDownload
{
    QString fileName;
    QString version;   // the entry's VERSION
    QString sha256;    // the entry's SHA256 (hex, lower case), empty when it gives none
    ResumePoint point; // validator, total, server, bytes kept

    // The description of `row`'s download, standing at `point`.
    static KeptDownload of(const UpdateRow& row, const ResumePoint& point);

    static QString partName(const QString& fileName);
    static QString infoName(const QString& fileName);
    // Whether `name` is one of the two forms.
    static bool isKeptName(const QString& name);

    // Whether it belongs to `row` as the catalogue now lists it.
    bool fits(const UpdateRow& row) const;

    // Keeps the bytes of `sink` (in `folder`) as this download. Failures are ignored: the next run
    // then starts the file over.
    void keep(FileSink& sink, const platform::fs::Folder& folder) const noexcept;

    // The kept download described by `infoName` in `folder`, when its description can be read and
    // its bytes are there in the recorded length. `problem`, when given, receives what is wrong with
    // a description that is there but unusable (German); it stays empty when there is none.
    static std::optional<KeptDownload> read(const platform::fs::Folder& folder, const QString& infoName,
                                            QString* problem = nullptr);
};

// The kept download of `row` in `folder` when it fits the row; its description is removed (a run
// that fails again writes it anew), its bytes are the caller's to take over. A kept download of
// another version of the entry stays for the clean-up. One whose description is unusable (not
// readable, wrong numbers, its bytes not of the recorded length, a length other than the
// catalogue's SIZE) is removed, and `refusal` receives a German line for the run log that names
// the file and what was wrong; the file then starts over.
std::optional<KeptDownload> takeKeptDownload(const platform::fs::Folder& folder, const UpdateRow& row,
                                             QString* refusal = nullptr);

} // namespace updater
