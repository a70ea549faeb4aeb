"""Parameter studies: many gshe runs of one case, one working folder per run.

table (the study table and its checks), folder (the study folder's files),
plan (the run folders), tasks (one run or batch and its status), batches
(folders of one grid run together), engines (local slots, GNU parallel,
Slurm), gather (results.csv and its figure), sizing (the search for the
smallest or largest value of one record).
"""
