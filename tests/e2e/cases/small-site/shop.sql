CREATE TABLE Categories(Id INTEGER, Name TEXT);
INSERT INTO Categories VALUES (1, 'Pens'), (2, 'Paper'), (3, 'Ink');
CREATE TABLE Products(Category INTEGER, Name TEXT);
INSERT INTO Products VALUES (1, 'Fountain pen'), (1, 'Ballpoint'), (3, 'Blue ink');
