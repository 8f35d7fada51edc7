// CorvixRes holds resources only; its table is generated from the folders beside this file.
