/*
 * Turns the words of a command line into a CliOptions and holds the usage text shown for help and
 * below a usage error. ParseCliOptions takes the first word as the command and walks the rest
 * once, left to right; an option with a value moves the walk's index on through TakeValue, and the
 * two numeric options pass their value to a helper of their own. The first problem ends the walk,
 * so the fields then hold just what was read up to there. A caller has to look at Which for Help
 * and at Error before it uses anything else, as RunCli does.
 */
#include "app/cli_options.h"

#include <charconv>

#include "engine/image/partition_bound.h"
#include "engine/job/rom_batch.h"
#include "engine/os/path_rules.h"

namespace tolvin {

namespace {

// Takes the value of an option that needs one; false when it is missing.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string& value) {
    // On entry i stands on the option itself. Moving it to the value here keeps the caller's loop
    // from reading that value as an option. The next word is taken whatever it looks like: "--apk
    // --force" names a package "--force" and does not set Force.
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

// "system=BYTES": the size of the one partition whose image Tolvin grows. Empty when it is
// usable, else what is wrong with it.
std::string TakePartitionSize(const std::string& value, std::uint64_t& bytes) {
    // Split at the first '=', so any later one lands in the number and is refused there.
    const size_t equals = value.find('=');
    if (equals == std::string::npos) return "--partition-size takes PARTITION=BYTES: " + value;
    if (value.substr(0, equals) != "system") {
        return "--partition-size can size only the system partition: " + value;
    }
    const std::string number = value.substr(equals + 1);
    std::uint64_t parsed = 0;
    // from_chars takes no leading space or sign and stops at the first character that is no digit.
    // "4096k" therefore parses as 4096 without an error, and just the comparison of end with the
    // end of the text refuses it. A number too large for 64 bits comes back as an error, not
    // wrapped around.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        !block::IsPartitionSize(parsed)) {
        return "--partition-size needs a size in bytes from " + std::to_string(block::kBlockSize) +
               " to " + std::to_string(block::kMaxImageBytes) + ": " + value;
    }
    // Written after every check has passed, so a refused value leaves the caller's field as it
    // was.
    bytes = parsed;
    return {};
}

// "--jobs N": how many ROMs at once. Empty when usable, else what is wrong with it.
std::string TakeJobs(const std::string& value, int& jobs) {
    // Parsed as a signed int, so "-2" is read as a number and refused by the lower bound. "0" is
    // refused too, although 0 is what ParallelRoms holds for one per core: that default is reached
    // by leaving --jobs out.
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        parsed < 1 || parsed > kMaxParallelRoms) {
        return "--jobs needs a number of ROMs from 1 to " + std::to_string(kMaxParallelRoms) +
               ": " + value;
    }
    jobs = parsed;
    return {};
}

}  // namespace

// One string made of adjacent literals, so each printed line needs its own \n. Nothing ties this
// text to the parser: an option added or changed in ParseCliOptions has to be changed here by
// hand, defaults included.
std::string CliUsage() {
    return "Usage:\n"
           "  tolvin-cli run  --apk FILE [--apk FILE]... [--priv-apk FILE]... --rom ROM [--rom "
           "ROM]... [--remove ENTRY]... [--workspace DIR]\n"
           "                  [--remove-list FILE]... [--force] [--extract-libs | "
           "--no-extract-libs]\n"
           "                  [--no-output-check] [--partition-size system=BYTES] [--jobs N]\n"
           "                  [--no-verify-install] [--report-json]\n"
           "  tolvin-cli scan ROM [--workspace DIR]\n"
           "  tolvin-cli --help\n"
           "\n"
           "run    pre-installs every FILE (.apk into system/app, anything else into system/lib)\n"
           "       into a copy of every ROM package, written to NewRom/; each --remove ENTRY\n"
           "       (e.g. system/app/Browser.apk) is removed from the copies with its .odex.\n"
           "       --priv-apk puts an .apk into system/priv-app instead (a privileged app).\n"
           "       With removals, --apk may be left out: the ROMs only lose applications.\n"
           "       Block-based packages (system.transfer.list + system.new.dat[.br], a plain or\n"
           "       sparse system.img or super.img, ext4 or EROFS inside) are changed inside\n"
           "       their system image; ENTRY is then an app as scan prints it\n"
           "       (/system/app/Browser; from product and system_ext transfer lists or\n"
           "       a super.img also /product/app/Maps and /system_ext/app/Notes). A/B\n"
           "       payloads are listed by scan, not rebuilt.\n"
           "scan   prints the applications pre-installed in ROM, one entry per line.\n"
           "--workspace DIR     puts Temp/ and NewRom/ below DIR instead of the program folder.\n"
           "--remove-list FILE  removes from every ROM the applications listed in FILE, one a\n"
           "                    line (system/app/Browser, system/priv-app/Foo/Foo.apk, ...; #\n"
           "                    comments); a ROM without one of them says so and goes on.\n"
           "--force             also removes applications a ROM cannot boot or call without\n"
           "                    (SystemUI, Settings, Phone, ...), which are refused otherwise.\n"
           "--no-extract-libs   leaves the native libraries (lib/<abi>/*.so) of added\n"
           "                    applications in them instead of taking out those of each ROM's\n"
           "                    ABIs to where its Android loads them (system/lib64 and\n"
           "                    system/lib; system/app/<Name>/lib/<isa>/ in an image).\n"
           "--no-output-check   does not check each new package as recovery will read it.\n"
           "--partition-size system=BYTES\n"
           "                    the system partition's size on the device: a block-based\n"
           "                    package's system image may grow up to it when the added files\n"
           "                    need room. Without it a fixed partition grows no further than\n"
           "                    its transfer list reaches, a dynamic one within its group in\n"
           "                    dynamic_partitions_op_list, and a system.img not at all.\n"
           "--jobs N            works on up to N ROM packages at once (default: one per\n"
           "                    core). Each ROM's lines are printed together, in the order\n"
           "                    the ROMs were given; --jobs 1 prints them as they come.\n"
           "--no-verify-install does not install each new package and its source in an\n"
           "                    emulated recovery to compare them. With it on (the default),\n"
           "                    a ROM whose new package would not install as intended fails,\n"
           "                    and NewRom/<name>.report.txt tells what each install left.\n"
           "--report-json       also writes NewRom/<name>.report.json, for other programs.\n"
           "\n"
           "Exit status: 0 every ROM package was rebuilt (scan: the applications were listed),\n"
           "1 a ROM package was rejected, could not be rebuilt or failed, 2 usage error.\n";
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
    CliOptions options;
    if (args.empty()) {
        // Which stays None here and for an unknown command; Error is what tells the caller.
        options.Error = "no command given";
        return options;
    }
    const std::string& command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        options.Which = CliOptions::Command::Help;
        return options;
    }
    if (command == "run") {
        options.Which = CliOptions::Command::Run;
    } else if (command == "scan") {
        options.Which = CliOptions::Command::Scan;
    } else {
        options.Error = "unknown command: " + command;
        return options;
    }
    // Starts at 1 because word 0 is the command; main has already left out the program's name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        // Help after a command drops all that was read before it. It has to come before the first
        // problem, which would have ended the walk, and "--apk --help" does not get here, as
        // TakeValue has used the word up.
        if (arg == "--help" || arg == "-h") {
            options.Which = CliOptions::Command::Help;
            return options;
        }
        // With scan, the options of run match none of the branches below and end as unexpected
        // arguments.
        const bool isRun = options.Which == CliOptions::Command::Run;
        if (arg == "--workspace" ||
            (isRun && (arg == "--apk" || arg == "--priv-apk" || arg == "--rom" ||
                       arg == "--remove" || arg == "--remove-list" || arg == "--partition-size" ||
                       arg == "--jobs"))) {
            if (!TakeValue(args, i, value)) {
                options.Error = arg + " needs a value";
                return options;
            }
            // Separate ifs, not an else chain, because --priv-apk has to pass through two of them.
            // A repeated --workspace, --partition-size or --jobs keeps its last value, while the
            // list options add up.
            if (arg == "--workspace") options.Workspace = value;
            // A privileged package goes into both lists: "--apk a.apk --priv-apk b.apk" gives
            // Packages a.apk, b.apk and PrivilegedPackages b.apk. RequestFrom makes both lists
            // absolute in the same way, so the entries still match.
            if (arg == "--apk" || arg == "--priv-apk") options.Packages.push_back(value);
            if (arg == "--priv-apk") {
                // Only an application can be privileged; anything else would go to system/lib.
                if (LowerAscii(ExtensionOf(value)) != ".apk") {
                    options.Error = "--priv-apk takes an application package (.apk): " + value;
                    return options;
                }
                options.PrivilegedPackages.push_back(value);
            }
            if (arg == "--rom") options.Roms.push_back(value);
            if (arg == "--remove") options.Removals.push_back(NormalizedEntry(value));
            if (arg == "--remove-list") options.RemovalLists.push_back(value);
            if (arg == "--partition-size") {
                // Assigning the helper's answer cannot wipe out an earlier error, since each error
                // returns at once.
                options.Error = TakePartitionSize(value, options.SystemPartitionBytes);
                if (!options.Error.empty()) return options;
            }
            if (arg == "--jobs") {
                options.Error = TakeJobs(value, options.ParallelRoms);
                if (!options.Error.empty()) return options;
            }
        } else if (isRun && arg == "--force") {
            options.Force = true;
        } else if (isRun && (arg == "--extract-libs" || arg == "--no-extract-libs")) {
            // Both spellings set the same field, so the later one on the command line wins.
            options.ExtractLibraries = arg == "--extract-libs";
        } else if (isRun && arg == "--no-output-check") {
            options.CheckOutput = false;
        } else if (isRun && arg == "--no-verify-install") {
            options.VerifyInstall = false;
        } else if (isRun && arg == "--report-json") {
            options.ReportJson = true;
        } else if (!isRun && arg.rfind("--", 0) != 0 && options.Roms.empty()) {
            // The one ROM of scan, given without an option; a second one is refused as unexpected.
            options.Roms.push_back(arg);
        } else {
            options.Error = "unexpected argument: " + arg;
            return options;
        }
    }
    // Checked after the walk because options may come in any order.
    if (options.Which == CliOptions::Command::Run) {
        // A removal list counts by being given. Whether it names an application is not known yet;
        // PrintFault has its own message for lists that name none.
        if (options.Packages.empty() && options.Removals.empty() && options.RemovalLists.empty())
            options.Error = "run needs at least one --apk FILE or --priv-apk FILE, or removals";
        else if (options.Roms.empty())
            options.Error = "run needs at least one --rom ROM";
    } else if (options.Roms.empty()) {
        options.Error = "scan needs a ROM";
    }
    return options;
}

}  // namespace tolvin
