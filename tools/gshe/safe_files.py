"""Writing files where others may write too, and knowing which inputs a result came from.

  write_replacing(path, data)   a new file in the same folder (O_EXCL, an
                                unpredictable name), renamed over `path`: a
                                full disk or a size limit leaves `path` as it
                                was, and a link at `path` is replaced, not
                                followed (its other names keep their bytes)
  write_new(path, data)         a file written whole where no other writes (a
                                folder being built): a failure names the file
  open_output(path, append)     a file opened for writing as the program opens
                                its results: a symbolic link is followed only
                                when every link on the way is the user's own
  inputs_digest(folder, names)  SHA-256 of the named files' bytes, the tag of
                                what a run read
  save_figure(fig, path, dpi)   a matplotlib figure through write_replacing
  same_file(targets, read)      the first file to be written that is one of
                                the files read (by device and inode: another
                                spelling of its path or a link to it too)

Every OSError these raise names the file it is about (its filename), or the
folder when that is what cannot be written.
"""

from __future__ import annotations

import errno
import hashlib
import io
import os
import secrets
import stat
from pathlib import Path

MAX_LINK_HOPS = 40


def write_replacing(path: Path, data: bytes) -> None:
    """Writes `data` into a temporary file beside `path` and renames it over `path`."""
    path = Path(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        # a file already there gives the new one its permissions
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        mode = 0o666 & ~current_umask()
    for _ in range(100):
        tmp = path.with_name(f".{path.name}.{secrets.token_hex(8)}.tmp")
        try:
            fd = os.open(tmp, flags, 0o600)
            break
        except FileExistsError:
            continue
        except OSError as e:
            if e.errno in (errno.EACCES, errno.EPERM, errno.EROFS):  # the folder is what cannot be written
                raise OSError(e.errno, f"{e.strerror}: the folder cannot be written, and {path.name} is replaced "
                                       f"by a new file made in it", str(path.parent)) from None
            raise OSError(e.errno, e.strerror, str(path)) from None
    else:
        raise OSError(errno.EEXIST, "no free name for a temporary file beside it", str(path))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise OSError(e.errno, e.strerror, str(path)) from None


def write_new(path: Path, data: bytes) -> None:
    """Writes `data` to `path` (created or emptied); a write that fails, such as
    on a full disk, names the file as an open that fails does."""
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        raise OSError(e.errno, e.strerror, str(path)) from None


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _check_links(path: Path) -> bool:
    """Whether `path` is a symbolic link; refuses a chain that holds a link owned by another user."""
    at = str(path)
    for hops in range(MAX_LINK_HOPS + 1):
        try:
            st = os.lstat(at)
        except FileNotFoundError:
            return hops > 0
        if not stat.S_ISLNK(st.st_mode):
            return hops > 0
        if st.st_uid != os.geteuid():
            way = "" if hops == 0 else f" on the way to the file: {at}"
            raise OSError(errno.EPERM, f"a symbolic link owned by another user (uid {st.st_uid}){way}; only the "
                                       f"user's own links are followed", str(path))
        target = os.readlink(at)
        at = target if os.path.isabs(target) else os.path.join(os.path.dirname(at), target)
    raise OSError(errno.ELOOP, f"a chain of more than {MAX_LINK_HOPS} symbolic links", str(path))


def open_output(path: Path, append: bool = False):
    """Opens `path` for writing (emptied unless `append`), a binary file object."""
    path = Path(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC | (os.O_APPEND if append else os.O_TRUNC)
    if not _check_links(path):
        flags |= os.O_NOFOLLOW  # and a link planted in the meantime is refused too
    try:
        fd = os.open(path, flags, 0o666)
    except OSError as e:
        raise OSError(e.errno, e.strerror, str(path)) from None
    return os.fdopen(fd, "ab" if append else "wb")


def inputs_digest(folder: Path, names) -> str:
    """SHA-256 over each named file of the folder: its name, its size and its bytes (a missing file counts too)."""
    h = hashlib.sha256()
    for name in names:
        h.update(name.encode("utf-8") + b"\0")
        try:
            data = (Path(folder) / name).read_bytes()
        except FileNotFoundError:
            h.update(b"missing\0")
            continue
        h.update(f"{len(data)}\0".encode("ascii") + data)
    return h.hexdigest()


def save_figure(fig, path: Path, dpi: int) -> None:
    """A matplotlib figure written by write_replacing, in the format of the name's suffix."""
    buffer = io.BytesIO()
    fig.savefig(buffer, format=Path(path).suffix.lstrip(".") or None, dpi=dpi)
    write_replacing(Path(path), buffer.getvalue())


def same_file(targets, read) -> tuple[Path, Path] | None:
    """(target, the file read) for the first of `targets` that exists and is one of the existing files
    `read`, None when none is: a tool that writes its output over a file it read would lose its input."""
    known = {}
    for path in read:
        try:
            st = os.stat(path)
        except OSError:
            continue
        known.setdefault((st.st_dev, st.st_ino), Path(path))
    for target in targets:
        try:
            st = os.stat(target)
        except OSError:
            continue
        if (st.st_dev, st.st_ino) in known:
            return Path(target), known[(st.st_dev, st.st_ino)]
    return None
