"""A case: a folder holding the program's input files.

model reads and changes one, check says what follows from it and warns about
it, new builds one from hourly data.
"""
