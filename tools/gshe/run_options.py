"""A case's run options: run_options.txt, the program options of every run of
the case, and the input files they make a run read.

The file holds options as the program takes them, separated by blanks or line
ends, `#` starting a comment to the end of its line; an option's value follows
it as `--name VALUE` or `--name=VALUE`. `--loop KIND=FILE` names a file of the
case folder (a path inside it, or an absolute one), which a run reads in place
of the building files when its loop kind does; so does `--far-field
line-source,...,boreholes=FILE`, the positions of a field's boreholes, which
every run of the case reads.

`--far-field line-source,...` may give a field of boreholes (gshe.far_field
reads the option): the building's loads file is then the whole field's, and
the modelled borehole carries 1/N of it unless `loads=borehole` says the file
is one borehole's. The tools that total a run's energy read the field from
the run folder's run_options.txt (far_field), which the study tools and
tools/run_example.sh leave there.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path, PurePosixPath

from gshe import far_field as ff
from gshe.far_field import FAR_FIELD, FarFieldError, FarFieldOption
from gshe.inputs import HEAT_PUMP, INPUT_TABLE, LOOP_MODELS, loop_reads


RUN_OPTIONS_FILE = "run_options.txt"
LOOP = "--loop"
DUMPS = "--dumps"
PRECISION = "--precision"
# An option a case cannot carry: the study runs its folders as batches itself.
NOT_A_CASE_OPTION = {"--batch": "the study tools run folders together themselves"}
_INPUT_NAMES = {row["key"]: row["name"] for row in INPUT_TABLE}
LOOP_FILE_KEY = "loop"  # the key of the loop's own file among the inputs a loop kind reads


class RunOptionsError(Exception):
    """Run options that cannot be those of a case; the message names the file."""


@dataclass(frozen=True)
class RunOptions:
    """The options of a case, in the order given: (--name, value or None for a flag)."""

    items: tuple[tuple[str, str | None], ...] = ()

    def value(self, name: str) -> str | None:
        return next((v for n, v in self.items if n == name), None)

    def without(self, *names: str) -> RunOptions:
        return RunOptions(tuple((n, v) for n, v in self.items if n not in names))

    def with_value(self, name: str, value: str) -> RunOptions:
        """These options with `name` taking `value`: in its place, or added last."""
        if self.value(name) is None and all(n != name for n, _ in self.items):
            return RunOptions(self.items + ((name, value),))
        return RunOptions(tuple((n, value if n == name else v) for n, v in self.items))

    def arguments(self) -> list[str]:
        """As the program's arguments, each value its own argument."""
        return [part for n, v in self.items for part in ((n,) if v is None else (n, v))]

    def text(self) -> str:
        """As run_options.txt writes them: one option a line."""
        return "".join(f"{n}\n" if v is None else f"{n} {v}\n" for n, v in self.items)

    @property
    def loop(self) -> str:
        """The loop kind, by its --loop name (without its file)."""
        given = self.value(LOOP)
        return HEAT_PUMP if given is None else given.split("=", 1)[0]

    @property
    def boreholes_file(self) -> str | None:
        """The file of borehole positions a far field of the line-source kind names (boreholes=FILE), as given."""
        try:
            return ff.parse(self.value(FAR_FIELD)).file
        except FarFieldError:
            return None  # the program refuses the option (far_field says why): no run reads a file of it

    @property
    def loop_file(self) -> str | None:
        """The file a loop kind with a file names, as given."""
        given = self.value(LOOP)
        return given.split("=", 1)[1] if given is not None and "=" in given else None


def parse(text: str, source: str) -> RunOptions:
    """The options of a run_options.txt; `source` names it in messages."""
    tokens = [t for line in text.splitlines() for t in line.split("#", 1)[0].split()]
    items: list[tuple[str, str | None]] = []
    k = 0
    while k < len(tokens):
        token = tokens[k]
        if not token.startswith("--") or token == "--":
            raise RunOptionsError(f"{source}: '{token}' is no option (options start with --; a value follows its "
                                  f"option)")
        name, sep, value = token.partition("=")
        if not sep:
            value = None
            if k + 1 < len(tokens) and not tokens[k + 1].startswith("--"):
                value = tokens[k + 1]
                k += 1
        k += 1
        if name in NOT_A_CASE_OPTION:
            raise RunOptionsError(f"{source}: {name} is no option of a case's run: {NOT_A_CASE_OPTION[name]}")
        if any(n == name for n, _ in items):
            raise RunOptionsError(f"{source}: {name} is given twice (the program takes each option once)")
        items.append((name, value))
    options = RunOptions(tuple(items))
    check_loop(options, source)
    check_inside(options.boreholes_file, f"{FAR_FIELD} {options.value(FAR_FIELD)}", source)
    return options


def check_loop(options: RunOptions, source: str) -> None:
    """Refuses a loop kind the program does not have, and a loop file outside the case folder."""
    given = options.value(LOOP)
    if given is None:
        return
    kind, file = options.loop, options.loop_file
    if kind not in LOOP_MODELS:
        raise RunOptionsError(f"{source}: --loop {given}: no loop kind of the program is named {kind} (the kinds: "
                              f"{', '.join(LOOP_MODELS)})")
    takes_file = LOOP_MODELS[kind]["file"] == "yes"
    if takes_file != (file is not None) or file == "":
        raise RunOptionsError(f"{source}: --loop {given}: {kind} " + ("needs a file: " + kind + "=FILE"
                                                                      if takes_file else "takes no file"))
    check_inside(file, f"--loop {given}", source)


def check_inside(file: str | None, what: str, source: str) -> None:
    """Refuses a file of an option that lies outside the case folder (an absolute path is read where it is)."""
    if file is not None and not file.startswith("/") and ".." in PurePosixPath(file).parts:
        raise RunOptionsError(f"{source}: {what}: the file must lie inside the case folder (or be given by an "
                              f"absolute path)")


def read_run_options(folder: Path) -> RunOptions:
    """The run options of a case folder; none when it holds no run_options.txt."""
    path = Path(folder) / RUN_OPTIONS_FILE
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return RunOptions()
    except UnicodeDecodeError as e:
        raise RunOptionsError(f"{path}: not UTF-8 text ({e.reason} at byte {e.start})") from None
    except OSError as e:
        raise RunOptionsError(f"{path}: {e.strerror}") from None
    return parse(text, str(path))


def run_inputs(options: RunOptions) -> list[str]:
    """The input files a run with these options reads, by their names in the case folder (the loop's
    file as given: a path inside the folder, or an absolute one)."""
    names = []
    for key in loop_reads(options.loop):
        names.append(options.loop_file if key == LOOP_FILE_KEY else _INPUT_NAMES[key])
    if options.boreholes_file is not None:
        names.append(options.boreholes_file)
    return names


def reads_building(options: RunOptions) -> bool:
    """Whether a run with these options reads the building's files (a loop with the heat pump)."""
    return "loads" in loop_reads(options.loop)


def copied_inputs(options: RunOptions) -> list[str]:
    """The inputs a copy of the case takes along: those inside the folder (an absolute loop file
    is read where it is)."""
    return [n for n in run_inputs(options) if not n.startswith("/")]


def far_field(options: RunOptions, folder: Path) -> FarFieldOption:
    """The far field of a run with these options in `folder`, its file of boreholes read there (unless
    absolute) as the program reads it. Refuses (RunOptionsError) an option or a file the program refuses:
    the field's count is unknown then."""
    given = options.value(FAR_FIELD)
    try:
        return ff.parse(given, folder)
    except FarFieldError as e:
        raise RunOptionsError(f"{FAR_FIELD} {given}: {e}") from None
