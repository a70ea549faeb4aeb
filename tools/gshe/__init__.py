"""The Python tools of gshe, as one package.

Modules by concept: tables (the program's committed tables), inputs (the
input files' reading rule and line editing), results (the result-file
readers), physics (the program's formulas in its arithmetic), case (a case:
model, check, new), study (parameter studies: table, plan, tasks, engines,
batches, gather, sizing), post (figures and CSV of a run), validation and
reference (the validation report), examples (the bundled cases). The
package cli alone prints and exits; the commands in tools/ are its thin
entry points.
"""
