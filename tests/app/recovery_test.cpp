// The recovery copy of unsaved work: when it is written and removed, how a later start takes it
// up or sets it aside, and the end of the program on the system's request. Real files in a
// temporary state folder; the scripted clock drives the timing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "app_test_rig.h"
#include "project/project_file.h"
#include "render/pattern.h"

#include <stb_image_write.h>

namespace lumivane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_app::Rig;
namespace fs = std::filesystem;

// Gives nullopt when the file cannot be opened, so comparing the result with expected text fails
// instead of matching an empty string.
std::optional<std::string> read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Opens the file truncated and in binary mode, then writes the raw text; the damage cases use this
// to replace a recovery file's content outright.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Local time is UTC in these tests, so the recovered time in the status line is known.
void use_utc() {
#ifdef _WIN32
    // Setting TZ alone is not enough: `_tzset` makes the C runtime read the variable again before
    // the next local time is formatted.
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    // `tzset` reloads the zone from TZ, so local time formatting afterwards uses UTC even if it
    // ran earlier in the same process.
    tzset();
#endif
}

// A temporary state folder shared by the rigs of one test, as by processes of one user.
class Recovery : public ::testing::Test {
  protected:
    void SetUp() override {
        use_utc();
        // The start time and the test name keep separate runs and separate tests from sharing a
        // folder; a leftover folder of the same name is emptied before use.
        folder = fs::temp_directory_path() /
                 ("lumivane-recovery-test-" + std::to_string(std::time(nullptr)) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // Removes the whole folder, including any recovery copies, notes and set-aside files a test
    // left behind.
    void TearDown() override { fs::remove_all(folder); }

    // A running program with process id `id`, keeping its state in the folder.
    std::unique_ptr<Rig> start(std::uint64_t id) {
        // Every rig of one test gets the same folder and real file access, and the process id
        // chosen here decides which recovery files it writes, as `files(id)` shows.
        auto rig = std::make_unique<Rig>();
        rig->platform.real_files = true;
        rig->platform.state_directory = folder;
        rig->platform.own_process_id = id;
        return rig;
    }

    static void edit(Rig& rig, float x = 0.25f) {
        // Assumes the new project has at least one output whose mesh has a point; moving that
        // point is enough to make the project unsaved.
        rig.app->project.outputs.front().mesh.points.front().position.x = x;
    }

    // The document and note paths that the process `id` uses inside the folder.
    RecoveryFiles files(std::uint64_t id) const { return recovery_files(folder, id); }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        // Sorted, so the comparison with an expected list does not depend on the order the
        // directory is listed in.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder;
};

TEST_F(Recovery, WritesChangesAtMostEveryFiveSecondsAndOnlyWhenChanged) {
    auto rig = start(7);
    rig->run_frame();
    EXPECT_TRUE(names().empty()) << "nothing unsaved, nothing to recover";

    edit(*rig, 0.1f);
    rig->run_frame();
    EXPECT_EQ(read(files(7).document), format_project(rig->app->project))
        << "the first change is written at once";
    // A missing note reads as an empty string, so the parse fails and its error is shown.
    const auto note = parse_recovery_note(read(files(7).note).value_or(""));
    ASSERT_TRUE(note) << note.error();
    // The project was never saved, so the note holds no project path.
    EXPECT_FALSE(note.value().project_path);
    EXPECT_EQ(note.value().written, rig->host.calendar_now());

    const std::string first = format_project(rig->app->project);
    edit(*rig, 0.2f);
    // Two seconds after the last write, so this change is held back.
    rig->advance(seconds(2));
    rig->host.repaints.clear();
    rig->run_frame();
    EXPECT_EQ(read(files(7).document), first) << "within five seconds of the last write";
    ASSERT_FALSE(rig->host.repaints.empty())
        << "the pending change is written without waiting for input";
    // The wait until the next write is allowed: five seconds minus the two already gone, 3000 ms.
    EXPECT_EQ(rig->host.repaints.back(), milliseconds(3000));

    rig->advance(seconds(3));
    rig->run_frame();
    EXPECT_EQ(read(files(7).document), format_project(rig->app->project));

    // With the copy deleted by hand, a new write would bring it back; none comes, because nothing
    // changed.
    fs::remove(files(7).document);
    rig->advance(seconds(10));
    rig->run_frame();
    EXPECT_FALSE(fs::exists(files(7).document)) << "nothing changed since the last write";
}

TEST_F(Recovery, AFailedWriteIsToldOnceAndTriedAgainLater) {
    auto rig = start(9);
    // Each file replacement now fails with this reason, which the status line appends after its
    // fixed sentence.
    rig->platform.replace_failure = "disk full";
    edit(*rig, 0.1f);
    rig->run_frame();
    EXPECT_EQ(rig->app->console.status,
              "Could not keep a recovery copy of the unsaved changes. disk full");
    EXPECT_TRUE(rig->app->console.status_is_error);
    rig->app->clear_status();
    edit(*rig, 0.2f);
    // The retry six seconds later fails again, but the status stays cleared.
    rig->advance(seconds(6));
    rig->run_frame();
    EXPECT_FALSE(rig->app->console.status) << "told once";
    // With the failure removed, the next attempt after another six seconds writes the copy.
    rig->platform.replace_failure.reset();
    rig->advance(seconds(6));
    rig->run_frame();
    EXPECT_EQ(read(files(9).document), format_project(rig->app->project));
}

TEST_F(Recovery, SavingDiscardingAndClosingWithoutChangesRemoveTheCopy) {
    const fs::path saved_file = folder / "show.lumivane";
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        bool kept;
    };
    // Each case starts process 8 with a fresh edit and its written copy; `kept` says whether the
    // document and the note must both survive the action.
    const std::vector<Case> cases{
        {"save",
         [&](Rig& rig) {
             rig.app->save_project_file(saved_file);
             rig.run_frame();
         },
         false},
        {"discard on open",
         [&](Rig& rig) {
             rig.dialogs.answers = {UnsavedAnswer::DontSave};
             rig.app->open_project_file(saved_file);
         },
         false},
        {"close, discard",
         [](Rig& rig) {
             rig.dialogs.answers = {UnsavedAnswer::DontSave};
             rig.run_frame(true);
         },
         false},
        {"close, keep working",
         [](Rig& rig) {
             rig.dialogs.answers = {UnsavedAnswer::Cancel};
             rig.run_frame(true);
         },
         true},
        {"undo to the saved project",
         [](Rig& rig) {
             // The undo leaves the project equal to its saved state, so no unsaved changes remain.
             rig.app->undo();
             rig.run_frame();
         },
         false},
    };
    {
        // A separate rig writes an unedited project to the file the open and save cases use; the
        // scope ends that rig before the loop begins.
        auto writer = start(1);
        ASSERT_TRUE(
            writer->platform.replace_file(saved_file, format_project(writer->app->project)));
    }
    for (const Case& c : cases) {
        auto rig = start(8);
        edit(*rig);
        rig->run_frame();
        ASSERT_TRUE(fs::exists(files(8).document)) << c.name;
        c.act(*rig);
        EXPECT_EQ(fs::exists(files(8).document), c.kept) << c.name;
        EXPECT_EQ(fs::exists(files(8).note), c.kept) << c.name;
        // Clears the copy that the keep-working case leaves, so the next case starts with no files
        // of process 8.
        remove_recovery(files(8));
    }
}

TEST_F(Recovery, InstancesKeepCopiesOfTheirOwn) {
    // Different process ids give different file names, so the two copies do not overwrite each
    // other.
    auto first = start(11);
    auto second = start(12);
    edit(*first, 0.1f);
    edit(*second, 0.2f);
    first->run_frame();
    second->run_frame();
    EXPECT_EQ(read(files(11).document), format_project(first->app->project));
    EXPECT_EQ(read(files(12).document), format_project(second->app->project));
}

TEST_F(Recovery, ALaterStartOpensTheCopyOfAnEndedProcessAsUnsavedChangesToItsFile) {
    const fs::path original = folder / "show.lumivane";
    std::string original_text;
    Project edited;
    {
        // The rig is destroyed with its copy still on disk, as a process that ended without
        // closing.
        auto crashed = start(21);
        crashed->app->save_project_file(original);
        original_text = read(original).value();
        edit(*crashed);
        crashed->run_frame();
        edited = crashed->app->project;
    }

    auto busy = start(22);
    // Process 21 is listed as running, so its copy belongs to a live instance.
    busy->platform.running_processes = {21};
    busy->app->recover_unsaved_work();
    EXPECT_FALSE(busy->app->unsaved()) << "the copy of a running instance is left alone";

    // In this rig no process is listed as running, so the copy of process 21 counts as left
    // behind.
    auto next = start(23);
    next->app->recover_unsaved_work();
    EXPECT_EQ(next->app->project, edited);
    EXPECT_EQ(next->app->project_path, original);
    EXPECT_EQ(next->app->project_name(), "show.lumivane");
    EXPECT_TRUE(next->app->unsaved());
    EXPECT_EQ(next->app->console.status, "Recovered unsaved changes from 2026-12-11 14:40.");
    EXPECT_FALSE(next->app->console.status_is_error);
    EXPECT_EQ(read(original), original_text) << "the original file stays untouched";
    // The copy moves to the recovering process's own id rather than staying under the ended one.
    EXPECT_FALSE(fs::exists(files(21).document));
    EXPECT_TRUE(fs::exists(files(23).document)) << "the copy is this process's own now";

    next->app->save_project_file(original);
    // Saving removes the taken-over copy and its note, leaving only the project file.
    EXPECT_EQ(names(), std::vector<std::string>{"show.lumivane"});
}

TEST_F(Recovery, TheCopyKeepsTheShowsSourceAndRecoveringRestoresItAsOpeningDoes) {
    const fs::path images = folder / "images";
    fs::create_directories(images);
    const fs::path card = images / "card.png";
    // Six by four pixels, four bytes each, every byte 200; the row stride passed below is 6 * 4
    // bytes.
    const std::vector<std::uint8_t> pixels(6 * 4 * 4, 200);
    ASSERT_TRUE(stbi_write_png(card.string().c_str(), 6, 4, 4, pixels.data(), 6 * 4));
    struct Case {
        std::string name;
        std::function<void(App&)> choose;
        std::function<void()> before_recovery;
        std::string label;  // the calibration label after recovering
        std::optional<fs::path> image;
        std::string status;
    };
    const std::string recovered = "Recovered unsaved changes from 2026-12-11 14:40.";
    const Case cases[] = {
        {"another pattern", [](App& app) { app.show_pattern(1); }, [] {},
         std::string(pattern_labels[1]), std::nullopt, recovered},
        {"an image", [&](App& app) { app.load_calibration_image(card); }, [] {}, "card.png", card,
         recovered},
        {"an image gone since", [&](App& app) { app.load_calibration_image(card); },
         [&] { fs::rename(card, images / "moved.png"); }, std::string(pattern_labels[0]),
         std::nullopt,
         recovered + " Source not found: the image card.png. The alignment pattern is shown."},
    };
    // Each case takes two new ids, one for the ended process and one for the recovering one.
    std::uint64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the image back under its own name if an earlier case moved it away.
        if (fs::exists(images / "moved.png"))
            fs::rename(images / "moved.png", card);
        {
            auto crashed = start(++id);
            c.choose(*crashed->app);
            ASSERT_TRUE(crashed->app->unsaved()) << "a new source alone is an unsaved change";
            crashed->run_frame();
        }
        c.before_recovery();
        auto next = start(++id);
        next->app->recover_unsaved_work();
        EXPECT_EQ(next->app->sources.calibration_label, c.label);
        // When the image file is gone, no image is restored and the status names the missing file
        // and says the alignment pattern is shown.
        EXPECT_EQ(next->app->sources.calibration_image, c.image);
        EXPECT_EQ(next->app->console.status, c.status);
        EXPECT_TRUE(next->app->unsaved());
        next->app->save_project_file(folder / "kept.lumivane");
        EXPECT_FALSE(next->app->unsaved());
    }
}

TEST_F(Recovery, AStartWithAProjectFileKeepsTheCopyForLater) {
    const fs::path other = folder / "other.lumivane";
    {
        auto crashed = start(31);
        edit(*crashed);
        crashed->run_frame();
        ASSERT_TRUE(crashed->platform.replace_file(other, format_project(new_project())));
    }
    auto next = start(32);
    // Opening a project file is not a recovery, so the copy of process 31 and its note stay for a
    // later start.
    next->app->open_project_file(other);
    next->run_frame();
    EXPECT_TRUE(fs::exists(files(31).document));
    EXPECT_TRUE(fs::exists(files(31).note));
}

TEST_F(Recovery, ADamagedCopyIsSetAsideAndTheProgramStartsWithANewProject) {
    struct Case {
        const char* name;
        std::function<void(const RecoveryFiles&)> damage;
    };
    const std::vector<Case> cases{
        {"document cut short",
         [](const RecoveryFiles& f) { write(f.document, "{\"version\": 1, \"outp"); }},
        {"note without a time", [](const RecoveryFiles& f) { write(f.note, "project"); }},
        {"note missing", [](const RecoveryFiles& f) { fs::remove(f.note); }},
    };
    // Every case reuses ids 41 and 42; the folder is emptied at the end of each case so a
    // set-aside file cannot carry over.
    for (const Case& c : cases) {
        {
            auto crashed = start(41);
            edit(*crashed);
            crashed->run_frame();
        }
        c.damage(files(41));
        auto next = start(42);
        // Kept for comparison: after a failed recovery the project must still equal this new
        // project.
        const Project fresh = next->app->project;
        next->app->recover_unsaved_work();
        EXPECT_EQ(next->app->project, fresh) << c.name;
        EXPECT_FALSE(next->app->unsaved()) << c.name;
        ASSERT_TRUE(next->app->console.status) << c.name;
        EXPECT_TRUE(next->app->console.status->starts_with("Could not recover unsaved changes. "))
            << c.name;
        EXPECT_TRUE(next->app->console.status_is_error) << c.name;
        EXPECT_FALSE(fs::exists(files(41).document)) << c.name;
        // The damaged copy is kept under a name that carries the id of the process that wrote it.
        EXPECT_TRUE(fs::exists(folder / "damaged-recovery-41.lumivane"))
            << c.name << " is set aside, not deleted";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
}

TEST_F(Recovery, TheSystemsRequestToEndWritesTheCopyAtOnceStopsEverythingAndAsksNothing) {
    auto rig = start(51);
    App& app = *rig->app;
    edit(*rig, 0.1f);
    rig->run_frame();
    // Outputs are turned on only after the first write, so the edit below falls within the
    // five-second wait.
    app.toggle_outputs();
    rig->run_frame();
    ASSERT_TRUE(app.run.outputs_active);
    edit(*rig, 0.3f);
    // Only one second since the last write, so without the system's request this change would not
    // be written yet.
    rig->advance(seconds(1));

    ASSERT_NE(rig->platform.termination, nullptr);
    rig->platform.termination->request();
    rig->run_frame();
    EXPECT_TRUE(app.ending());
    EXPECT_TRUE(rig->platform.termination->was_finished());
    EXPECT_EQ(read(files(51).document), format_project(app.project))
        << "written without waiting five seconds";
    EXPECT_FALSE(app.run.outputs_active);
    EXPECT_TRUE(rig->frame.requests.empty()) << "no output window stays";
    // A close after ending asks no unsaved-changes question.
    rig->run_frame(true);
    EXPECT_EQ(rig->dialogs.count(ScriptedDialogs::Kind::Question), 0u);
    EXPECT_TRUE(fs::exists(files(51).document)) << "the copy stays for the next start";

    // A process with no changes wrote nothing, so its ending leaves no copy.
    auto clean = start(52);
    clean->platform.termination->request();
    clean->run_frame();
    EXPECT_TRUE(clean->app->ending());
    EXPECT_FALSE(fs::exists(files(52).document));
}

TEST(RecoveryNote, ReadsBackWhatItWritesAndRefusesWhatItDoesNot) {
    // A fixed time, so the round trip can compare the written time exactly.
    const auto time = std::chrono::system_clock::from_time_t(1797000000);
    for (const std::optional<fs::path>& path :
         {std::optional<fs::path>{}, std::optional<fs::path>{"/home/a b/show\nnight.lumivane"}}) {
        const auto note = parse_recovery_note(format_recovery_note({path, time}));
        ASSERT_TRUE(note) << note.error();
        EXPECT_EQ(note.value().project_path, path);
        EXPECT_EQ(note.value().written, time);
    }
    for (const std::string_view bad :
         {"", "written x\nproject", "written 5\n", "written 5\nprojects", "project /a"})
        EXPECT_FALSE(parse_recovery_note(bad)) << bad;
}

}  // namespace
}  // namespace lumivane
